// The test classes of this program register themselves; main runs them all.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>

namespace apptest {

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TestFactory>& Registry();

template <typename T>
struct Register {
  Register() {
    Registry().push_back([] { return std::make_unique<T>(); });
  }
};

}  // namespace apptest
