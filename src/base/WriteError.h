// A file that could not be written, with the system's error number, and whether the
// fault lies with the folder it was written into or with that one file.
#pragma once

#include <stdexcept>
#include <string>

namespace keldora {

struct WriteError : std::runtime_error {
  WriteError(const std::string& message, int error) : std::runtime_error(message), error(error) {}

  int error;  // errno

  // True when no other file in that folder would fare better: no space, a quota, a
  // read-only file system, an I/O error, no permission, the folder gone. False when
  // the reason is this file's own name (too long, a folder in its place, a character
  // the file system does not take).
  bool FolderFault() const;
};

}  // namespace keldora
