// keldora-gallery: the gallery build for scripts and terminals.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsoleFrontEnd.h"
#include "Version.h"
#include "gallery/GalleryBuild.h"
#include "base/QuietLibraryStderr.h"
#include "base/TemporaryFiles.h"

int main(int argc, char** argv) {
  using namespace keldora;
  std::string error;
  std::optional<CommandLine> cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!cl) {
    std::fprintf(stderr, "keldora-gallery: %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (cl->help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (cl->version) {
    std::printf("keldora-gallery %s\n", kVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Before the build starts its workers: a signal then ends the build without leaving
  // temporary files in the output folder.
  StopOnSignals();
  const QuietLibraryStderr quiet;
  ConsoleFrontEnd ui(cl->exportFile, cl->outputDir, quiet.Messages());
  EntryList Entries;
  BuildOptions options;
  options.jobs = cl->jobs;
  options.full = cl->full;
  options.prune = cl->prune;
  try {
    GalleryBuild(ui, Entries, options);
  } catch (const std::exception& e) {
    ui.EndProgress();
    std::fflush(stdout);
    std::fprintf(quiet.Messages(), "%s\n", e.what());
    return 1;
  }
  ui.EndProgress();
  if (std::fflush(stdout) != 0 || ui.OutputFailed()) return 1;
  return ui.InputProblem() ? 2 : 0;
}
