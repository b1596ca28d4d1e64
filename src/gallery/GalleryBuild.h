// The "Create Gallery" command: input checks, export file, pictures, pages.
#pragma once

#include <atomic>
#include <vector>

#include "gallery/BuildFrontEnd.h"
#include "gallery/ConvertWorkers.h"
#include "gallery/Entry.h"
#include "pictures/Picture.h"

namespace keldora {

struct BuildOptions {
  unsigned jobs = 1;  // pictures converted at once; 0 means one per core
  ConversionContext limits = ConversionContext::Default();
  // By default a picture whose files the last build left up to date is not converted
  // again (the record of that build is in the user's cache folder).
  bool full = false;   // convert every picture regardless of the record
  bool prune = false;  // remove the files an earlier build wrote and this one does not
  // Set from any thread to stop the build: no further picture is started, those under
  // way end as usual and no page is written. The record keeps every picture finished,
  // so the next build goes on from there. Once the pages are being written it is too
  // late: they are all written, so that a gallery is never half old, half new.
  const std::atomic<bool>* stop = nullptr;
  // Converts each picture; empty: ConvertPicture. A stand-in lets tests build galleries
  // of files no reader takes.
  PictureConverter convert{};
};

// Runs one build to its end. Input problems go to ui.ShowMessage and end the build;
// a picture that fails is one status line, and its reason goes to ui.PictureProblem;
// anything else (a file the output folder does not take, a page that cannot be
// written or would replace one of the export's pictures) escapes as an exception and ends the build there. `Entries` is replaced once the export is loaded.
void GalleryBuild(BuildFrontEnd& ui, EntryList& Entries, const BuildOptions& options = {});

}  // namespace keldora
