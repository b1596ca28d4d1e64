// A path as a system call takes it, made from text that is not NUL-terminated (an export's
// field, or pieces such as a folder and a name) without copying all of a very long one.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace keldora {

// The kernel refuses a path of PATH_MAX bytes or more (ENAMETOOLONG) before it looks at
// any of it, so the first PATH_MAX bytes are all a call needs: a longer path fails the
// same way, and a path of a hundred megabytes costs no copy of it. A NUL ends the path,
// as c_str() of the whole would.
class SystemPath {
public:
  explicit SystemPath(std::string_view path) : SystemPath({path}) {}
  // The pieces one after the other.
  SystemPath(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces) {
      const size_t n = std::min(piece.size(), kKept - size);
      if (n) std::memcpy(path_ + size, piece.data(), n);
      size += n;
    }
    path_[size] = '\0';
  }
  SystemPath(const SystemPath&) = delete;
  SystemPath& operator=(const SystemPath&) = delete;

  const char* c_str() const noexcept { return path_; }

private:
  static constexpr size_t kKept = PATH_MAX;
  char path_[kKept + 1];
};

}  // namespace keldora
