// A JPEG-named file through the whole conversion: the streaming route (one decode feeding
// both encoders) against the whole-picture route, which must write the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "FuzzLimits.h"
#include "pictures/ConvertPicture.h"

namespace {

// One scratch folder per process, in memory where the system has one.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/keldora-fuzz-XXXXXX");
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Clear(const std::string& dir) {
  for (const char* name : {"/tmb_s.jpg", "/s.jpg", "/tmb_g.jpg", "/g.jpg"}) std::remove((dir + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldora;
  const std::string& dir = ScratchDir();
  const std::string input = dir + "/in.jpg";
  {
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Clear(dir);
  const TEntry entry{input, "in", "", {}};
  // Each input is converted twice: a smaller limit keeps the runs many.
  const PictureLimits limits{fuzz::kPictureBytes / 64};
  const bool streamed = ConvertPicture(entry, dir, "s", limits);
  const bool whole = ConvertPictureGeneric(entry, dir, "g", limits);
  if (streamed != whole) std::abort();
  if (Slurp(dir + "/tmb_s.jpg") != Slurp(dir + "/tmb_g.jpg")) std::abort();
  if (Slurp(dir + "/s.jpg") != Slurp(dir + "/g.jpg")) std::abort();
  Clear(dir);
  return 0;
}
