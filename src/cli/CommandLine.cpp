/*
 * Turns the program's arguments into a CommandLine; kUsage is the help text that the caller
 * prints. Options and positional words may come in any order, and each option is matched by its
 * exact text. The two positional words are checked only after every argument has been seen. On the
 * first bad option or number, `error` is set and nothing is returned.
 */
#include "cli/CommandLine.h"

#include <charconv>

namespace keldora {

const char* const kUsage =
    "Usage: keldora-gallery EXPORT_FILE OUTPUT_DIR [--jobs N] [--full] [--prune]\n"
    "\n"
    "Builds an HTML picture gallery in OUTPUT_DIR from the catalogue export EXPORT_FILE\n"
    "(one picture a line: \"path\",\"caption\",\"keyword\",...).\n"
    "\n"
    "A picture whose files the last build into OUTPUT_DIR left up to date is not converted\n"
    "again; what each build wrote is kept in the cache folder ($XDG_CACHE_HOME or ~/.cache).\n"
    "\n"
    "  --jobs N   convert N pictures at once (default: one per processor core); also -j N\n"
    "  --full     convert every picture again\n"
    "  --prune    remove the files earlier builds wrote into OUTPUT_DIR that this build\n"
    "             does not write (pictures gone from the export, pages of keywords that\n"
    "             are gone), unless they were changed since; each removal is reported on\n"
    "             standard error\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Status lines go to standard output. Exit codes: 0 done (pictures that could not be\n"
    "converted are reported in the status lines), 1 the build failed, 2 a problem with\n"
    "the arguments or the input.\n";

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine cl;
  std::vector<std::string> positional;
  // Takes the digits of "--jobs N", "-j N" or "--jobs=N". from_chars takes no sign and no space,
  // and the end check refuses trailing text, so "8" gives 8 while "+8", " 8", "8x" and "0" fail.
  auto parseJobs = [&](const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
      error = "--jobs needs a whole number of at least 1, not \"" + text + "\"";
      return false;
    }
    cl.jobs = value;
    return true;
  };
  // After "--" every argument counts as positional, so a file or folder whose name starts with a
  // dash can still be given.
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is a positional word, like every word that does not start with a dash.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--version") {
      cl.version = true;
    } else if (a == "--full") {
      cl.full = true;
    } else if (a == "--prune") {
      cl.prune = true;
    } else if (a == "--jobs" || a == "-j") {
      if (i + 1 >= args.size()) {
        error = "--jobs needs a number";
        return std::nullopt;
      }
      if (!parseJobs(args[++i])) return std::nullopt;
    } else if (a.rfind("--jobs=", 0) == 0) {
      // Seven is the length of "--jobs=". An empty rest, as in "--jobs=", fails in parseJobs.
      if (!parseJobs(a.substr(7))) return std::nullopt;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // With --help or --version the positional words are neither counted nor copied, so both may be
  // missing.
  if (cl.help || cl.version) return cl;
  if (positional.size() != 2) {
    error = "expected EXPORT_FILE and OUTPUT_DIR";
    return std::nullopt;
  }
  cl.exportFile = positional[0];
  cl.outputDir = positional[1];
  return cl;
}

}  // namespace keldora
