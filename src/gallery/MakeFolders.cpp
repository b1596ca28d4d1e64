/*
 * Makes each prefix of the path that ends at a slash, then the whole path, then stats the result.
 */
#include "gallery/MakeFolders.h"

#include <cerrno>

#include <sys/stat.h>

namespace keldora {

bool MakeFolders(const std::string& path, mode_t mode) {
  if (path.find('\0') != std::string::npos) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;
    // EEXIST also covers a file in the way; the closing stat rejects that case.
    if (::mkdir(path.substr(0, pos).c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace keldora
