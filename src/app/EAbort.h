// The silent exception: it ends a handler's work and is reported to no one.
#pragma once

#include <exception>

namespace keldora {

class EAbort : public std::exception {
public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace keldora
