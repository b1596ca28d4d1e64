// Data that cannot be read: damaged, truncated or of a kind we do not take.
#pragma once

#include <stdexcept>

namespace keldora {

struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace keldora
