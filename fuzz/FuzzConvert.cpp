// A JPEG-named file through the whole conversion: the converter (one decode feeding both
// encoders) against the picture read whole and drawn, which must write the very same bytes.
// A colour profile the input carries must reach both outputs alike, and only a sane RGB one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <jpeglib.h>

#include "FuzzLimits.h"
#include "PictureSupport.h"
#include "pictures/ConvertPicture.h"
#include "pictures/IccProfile.h"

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

// The profile of one of our own outputs; a libjpeg error there is a fault, so its default
// handler (which ends the process) serves.
std::string OutputProfile(const std::string& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  JOCTET* data = nullptr;
  unsigned int length = 0;
  std::string profile;
  if (jpeg_read_icc_profile(&d, &data, &length)) profile.assign(reinterpret_cast<char*>(data), length);
  std::free(data);
  jpeg_destroy_decompress(&d);
  return profile;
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
  // Each input is converted twice: a smaller limit keeps the runs many.
  const ConversionContext limits{fuzz::kPictureBytes / 64};
  const bool streamed = ConvertPicture(input, dir, "s", limits).written;
  const bool whole = testsupport::ConvertWhole(input, dir, "g", limits);
  if (streamed != whole) std::abort();
  if (Slurp(dir + "/tmb_s.jpg") != Slurp(dir + "/tmb_g.jpg")) std::abort();
  if (Slurp(dir + "/s.jpg") != Slurp(dir + "/g.jpg")) std::abort();
  if (streamed) {
    const std::string profile = OutputProfile(Slurp(dir + "/s.jpg"));
    if (OutputProfile(Slurp(dir + "/tmb_s.jpg")) != profile) std::abort();
    const ByteSpan bytes(reinterpret_cast<const uint8_t*>(profile.data()), profile.size());
    if (!profile.empty() && !IsCarriedIccProfile(bytes)) std::abort();
  }
  Clear(dir);
  return 0;
}
