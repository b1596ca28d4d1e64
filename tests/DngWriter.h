// Small DNG files for the RAW tests and benchmarks: a Bayer (RGGB) sensor picture of
// 16-bit samples in IFD 0, and optionally a JPEG preview in a SubIFD, as cameras and
// converters store them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct DngPicture {
  int width = 0, height = 0;
  // width * height sensor samples, row by row; red at (0, 0), blue at (1, 1).
  std::vector<uint16_t> cfa;
  int whiteLevel = 4095;
  int orientation = 1;          // the TIFF Orientation tag
  std::string previewJpeg;      // none when empty
  int previewWidth = 0, previewHeight = 0;
};

// A colourful sensor picture: a diagonal ramp with four patches of strong colour, so that
// a development shows where its corners went.
inline std::vector<uint16_t> DngTestPattern(int width, int height, int whiteLevel = 4095) {
  std::vector<uint16_t> cfa(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int channel = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
      double v = 0.15 + 0.6 * (x + y) / static_cast<double>(width + height);
      const bool left = x < width / 3, top = y < height / 3;
      if (left && top) v = channel == 0 ? 0.9 : 0.05;               // red corner
      if (!left && x >= 2 * width / 3 && top) v = channel == 1 ? 0.8 : 0.05;  // green
      if (left && y >= 2 * height / 3) v = channel == 2 ? 0.9 : 0.05;  // blue
      cfa[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v * whiteLevel);
    }
  }
  return cfa;
}

namespace dng {

class Ifd {
 public:
  void Short(uint16_t tag, std::vector<uint16_t> v) { Add(tag, 3, v.size(), Bytes16(v)); }
  void Long(uint16_t tag, std::vector<uint32_t> v) { Add(tag, 4, v.size(), Bytes32(v)); }
  void Byte(uint16_t tag, std::vector<uint8_t> v) { Add(tag, 1, v.size(), std::string(v.begin(), v.end())); }
  void Ascii(uint16_t tag, const std::string& s) { Add(tag, 2, s.size() + 1, s + '\0'); }
  void Rational(uint16_t tag, uint16_t type, std::vector<int32_t> pairs) {
    std::vector<uint32_t> u(pairs.begin(), pairs.end());
    Add(tag, type, pairs.size() / 2, Bytes32(u));
  }
  // The entries sorted by tag, as TIFF wants, with values that do not fit in four bytes
  // placed after the directory; `at` is where the directory goes in the file.
  std::string Write(uint32_t at, uint32_t next) const {
    std::vector<Entry> sorted = entries_;
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::string dir, extra;
    const uint32_t extraAt = at + 2 + static_cast<uint32_t>(sorted.size()) * 12 + 4;
    Put16(dir, static_cast<uint16_t>(sorted.size()));
    for (const Entry& e : sorted) {
      Put16(dir, e.tag);
      Put16(dir, e.type);
      Put32(dir, static_cast<uint32_t>(e.count));
      if (e.value.size() <= 4) {
        std::string v = e.value;
        v.resize(4, '\0');
        dir += v;
      } else {
        Put32(dir, extraAt + static_cast<uint32_t>(extra.size()));
        extra += e.value;
        if (extra.size() & 1) extra += '\0';
      }
    }
    Put32(dir, next);
    return dir + extra;
  }
  size_t Size() const { return Write(0, 0).size(); }

 private:
  struct Entry {
    uint16_t tag, type;
    size_t count;
    std::string value;
  };
  void Add(uint16_t tag, uint16_t type, size_t count, std::string value) {
    entries_.push_back({tag, type, count, std::move(value)});
  }
  static std::string Bytes16(const std::vector<uint16_t>& v) {
    std::string s;
    for (uint16_t x : v) Put16(s, x);
    return s;
  }
  static std::string Bytes32(const std::vector<uint32_t>& v) {
    std::string s;
    for (uint32_t x : v) Put32(s, x);
    return s;
  }

 public:
  static void Put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace dng

// The file: header, IFD 0 (the sensor picture) and its values, the preview's SubIFD,
// then the preview's bytes and the sensor samples.
inline std::string MakeDng(const DngPicture& p) {
  using dng::Ifd;
  const bool preview = !p.previewJpeg.empty();
  const uint32_t rawBytes = static_cast<uint32_t>(p.cfa.size() * 2);
  auto rawIfd = [&](uint32_t subIfd, uint32_t rawAt) {
    Ifd ifd;
    ifd.Long(254, {0});
    ifd.Long(256, {static_cast<uint32_t>(p.width)});
    ifd.Long(257, {static_cast<uint32_t>(p.height)});
    ifd.Short(258, {16});
    ifd.Short(259, {1});
    ifd.Short(262, {32803});  // colour filter array
    ifd.Ascii(271, "Keldora");
    ifd.Ascii(272, "Test Camera");
    ifd.Long(273, {rawAt});
    ifd.Short(274, {static_cast<uint16_t>(p.orientation)});
    ifd.Short(277, {1});
    ifd.Long(278, {static_cast<uint32_t>(p.height)});
    ifd.Long(279, {rawBytes});
    ifd.Short(284, {1});
    if (preview) ifd.Long(330, {subIfd});
    ifd.Short(33421, {2, 2});
    ifd.Byte(33422, {0, 1, 1, 2});
    ifd.Byte(50706, {1, 4, 0, 0});
    ifd.Ascii(50708, "Keldora Test Camera");
    ifd.Long(50717, {static_cast<uint32_t>(p.whiteLevel)});
    // sRGB primaries under D65, XYZ to camera as if the sensor saw sRGB.
    ifd.Rational(50721, 10, {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000,
                             557, 10000, -2040, 10000, 10570, 10000});
    ifd.Rational(50728, 5, {1, 1, 1, 1, 1, 1});
    ifd.Short(50778, {21});
    return ifd;
  };
  auto previewIfd = [&](uint32_t jpegAt) {
    Ifd ifd;
    ifd.Long(254, {1});
    ifd.Long(256, {static_cast<uint32_t>(p.previewWidth)});
    ifd.Long(257, {static_cast<uint32_t>(p.previewHeight)});
    ifd.Short(258, {8, 8, 8});
    ifd.Short(259, {7});
    ifd.Short(262, {6});
    ifd.Long(273, {jpegAt});
    ifd.Short(277, {3});
    ifd.Long(278, {static_cast<uint32_t>(p.previewHeight)});
    ifd.Long(279, {static_cast<uint32_t>(p.previewJpeg.size())});
    return ifd;
  };
  // Sizes do not depend on the offsets written into them.
  const uint32_t ifd0At = 8;
  const uint32_t subAt = ifd0At + static_cast<uint32_t>(rawIfd(0, 0).Size());
  const uint32_t jpegAt = subAt + (preview ? static_cast<uint32_t>(previewIfd(0).Size()) : 0);
  const uint32_t rawAt = (jpegAt + static_cast<uint32_t>(p.previewJpeg.size()) + 1) & ~1u;
  std::string file = "II";
  Ifd::Put16(file, 42);
  Ifd::Put32(file, ifd0At);
  file += rawIfd(subAt, rawAt).Write(ifd0At, 0);
  if (preview) file += previewIfd(jpegAt).Write(subAt, 0) + p.previewJpeg;
  file.resize(rawAt, '\0');
  for (uint16_t v : p.cfa) Ifd::Put16(file, v);
  return file;
}

}  // namespace testsupport
