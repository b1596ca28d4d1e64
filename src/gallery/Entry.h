// One gallery entry: a picture named by a line of the export file.
#pragma once

#include <string>
#include <vector>

namespace keldora {

struct TEntry {
  std::string FileName;               // the picture's path as written, quotes removed
  std::string Name;                   // last path component without its extension
  std::string Caption;                // may be empty
  std::vector<std::string> Keywords;  // A to Z lowered; may be empty
};

}  // namespace keldora
