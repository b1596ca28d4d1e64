// Arguments of the command-line front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace keldora {

struct CommandLine {
  std::string exportFile;
  std::string outputDir;
  unsigned jobs = 0;  // 0: one per core
  bool full = false;   // convert every picture, whatever the last build left
  bool prune = false;  // remove files of earlier builds that this one does not write
  bool help = false;
  bool version = false;
};

// Nothing when the arguments are wrong; `error` then says why.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace keldora
