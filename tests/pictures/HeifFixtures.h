// HEIF and AVIF files made once per test program with Debian's encoders (heif-enc from
// libheif-examples, avifenc from libavif-bin), and libheif's own decoder tool as the
// independent reference.
#pragma once


#include <map>
#include <memory>
#include <string>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/ReaderTools.h"

namespace heiftest {

// Why fixtures cannot be made here, or empty when they can.
inline std::string MissingTools() {
  for (const char* t : {"/usr/bin/heif-enc", "/usr/bin/avifenc", "/usr/bin/heif-convert"})
    if (!testsupport::Installed(t)) return std::string(t) + " is not installed (libheif-examples, libavif-bin)";
  if (testsupport::ConvertTool().empty()) return "ImageMagick is not installed";
  return "";
}

// Source pictures, drawn by ImageMagick: a colour gradient with a square (64 x 48, so
// every turn and mirror shows), its 16-bit twin, one with a sloping alpha, and larger
// ones for grids.
class Fixtures {
public:
  Fixtures() {
    const std::string im = testsupport::ConvertTool();
    const std::string base = im + " -size 64x48 gradient:red-blue -fill lime -draw 'rectangle 4,6 21,17' ";
    Make(base + "-depth 8 " + Q("b8.png"));
    Make(base + "-depth 16 " + Q("b16.png"));
    Make(im + " " + Q("b8.png") + " -alpha set -channel A -fx 'i/w' -depth 8 " + Q("a8.png"));
    Make(im + " -size 128x128 gradient:yellow-navy -fill red -draw 'rectangle 10,70 60,120' -depth 8 " + Q("g8.png"));
    Make(im + " " + Q("b8.png") + " -colorspace Gray -depth 8 " + Q("grey8.png"));
  }
  // Makes `name` with the command line `cmd`, in which %o stands for the output path and
  // %i for the folder of the sources; the name once made is remembered.
  const std::string& File(const std::string& name, const std::string& cmd) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    std::string line = cmd;
    for (size_t at; (at = line.find("%o")) != std::string::npos;) line.replace(at, 2, Q(name));
    for (size_t at; (at = line.find("%i")) != std::string::npos;) line.replace(at, 2, dir_.path());
    Make(line + " >/dev/null 2>&1");
    return made_[name] = dir_ / name;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

private:
  std::string Q(const std::string& name) const { return "'" + (dir_ / name) + "'"; }
  static void Make(const std::string& line) {
    if (testsupport::Shell(line) != 0) throw std::runtime_error("fixture command failed: " + line);
  }
  testsupport::TempDir dir_;
  std::map<std::string, std::string> made_;
};

// heif-convert's decode of `path` as a PNG, loaded by our PNG reader, with samples of
// `bits` bits (which heif-convert writes shifted to the top of 16) widened as our HEIF
// reader widens them. Empty when heif-convert wrote nothing.
// When `written` is given, a failed run counts too: it receives how many pictures
// heif-convert wrote (numbered ones for a file of several images), and the picture is
// the one it wrote when that was one alone.
inline keldora::Picture ReferenceDecode(const std::string& path, int bits, size_t* written = nullptr) {
  testsupport::TempDir tmp;
  const std::string png = tmp / "ref.png";
  keldora::Picture p;
  const bool ok = testsupport::Shell("/usr/bin/heif-convert --quiet '" + path + "' '" + png + "' >/dev/null 2>&1") == 0;
  const std::vector<std::string> files = testsupport::ListDir(tmp.path());
  if (written) *written = files.size();
  if (written ? files.size() != 1 : !ok || !testsupport::FileExists(png)) return p;
  testsupport::LoadPicture(tmp / files.front(), p);
  if (bits > 8)
    for (uint16_t& v : p.pixels) v = keldora::WidenBits(v >> (16 - bits), static_cast<unsigned>(bits));
  return p;
}

}  // namespace heiftest
