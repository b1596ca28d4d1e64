// Small helpers for the JPEG tests: 8-bit pictures as PPM/PGM, and the
// libjpeg-turbo command-line tools as independent encoder and decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "TestSupport.h"
#include "pictures/Picture.h"

namespace jpegtest {

struct Rgb8 {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

inline std::string PpmBytes(const Rgb8& p) {
  std::string s = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  s.append(reinterpret_cast<const char*>(p.rgb.data()), p.rgb.size());
  return s;
}

// Parses the P5 or P6 output of djpeg (maxval 255); greyscale becomes R = G = B.
inline Rgb8 ParsePnm(const std::string& s) {
  size_t at = 0;
  auto token = [&]() {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
    size_t start = at;
    while (at < s.size() && !isspace(static_cast<unsigned char>(s[at]))) ++at;
    return s.substr(start, at - start);
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") throw std::runtime_error("not P5/P6");
  Rgb8 p;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  if (token() != "255") throw std::runtime_error("maxval not 255");
  ++at;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  const size_t channels = magic == "P6" ? 3 : 1;
  if (s.size() < at + n * channels) throw std::runtime_error("short PNM");
  p.rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) p.rgb[i * 3 + c] = static_cast<uint8_t>(s[at + i * channels + (channels == 3 ? c : 0)]);
  return p;
}

// The high bytes of a 16-bit picture's colour channels.
inline Rgb8 HighBytes(const keldora::Picture& picture) {
  Rgb8 p{picture.width, picture.height, {}};
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (size_t i = 0; i < p.rgb.size() / 3; ++i)
    for (size_t c = 0; c < 3; ++c) p.rgb[i * 3 + c] = static_cast<uint8_t>(picture.pixels[i * 4 + c] >> 8);
  return p;
}

// Runs a tool and returns its standard output; throws when it fails.
inline std::string Tool(const std::vector<std::string>& argv) {
  testsupport::RunResult r = testsupport::Run(argv);
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r.out;
}

// `cjpeg -quality q` of the pixels, written to a PPM in `dir` first.
inline std::string Cjpeg(const Rgb8& p, int quality, const testsupport::TempDir& dir) {
  const std::string ppm = dir / "cjpeg-input.ppm";
  testsupport::WriteFile(ppm, PpmBytes(p));
  return Tool({"/usr/bin/cjpeg", "-quality", std::to_string(quality), ppm});
}

// `djpeg -dct fast` of a JPEG file: what our reader must deliver in its high bytes.
inline Rgb8 DjpegFast(const std::string& jpegPath) {
  return ParsePnm(Tool({"/usr/bin/djpeg", "-dct", "fast", "-pnm", jpegPath}));
}

// Any JPEG file's pixels (the accurate default IDCT), for checking written files.
inline Rgb8 Djpeg(const std::string& jpegPath) { return ParsePnm(Tool({"/usr/bin/djpeg", "-pnm", jpegPath})); }

// A reproducible busy 8-bit test pattern.
inline Rgb8 Pattern(int width, int height, uint32_t seed = 1) {
  Rgb8 p{width, height, {}};
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
      px[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
      px[2] = static_cast<uint8_t>(state >> 24);
    }
  return p;
}

// A TIFF-structured Exif payload with one Orientation entry of the given type.
inline std::string ExifBlock(bool little, uint16_t type, uint32_t value, int entriesBefore = 0) {
  std::string t = little ? std::string("II\x2A\0\x08\0\0\0", 8) : std::string("MM\0\x2A\0\0\0\x08", 8);
  auto u16 = [&](uint32_t v) {
    t += little ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
  };
  auto u32 = [&](uint32_t v) {
    if (little) { u16(v & 0xFFFF); u16(v >> 16); } else { u16(v >> 16); u16(v & 0xFFFF); }
  };
  u16(entriesBefore + 1);
  for (int i = 0; i < entriesBefore; ++i) { u16(0x010F); u16(2); u32(4); u32(0); }  // Make
  u16(0x0112);
  u16(type);
  u32(1);
  if (type == 3) { u16(value); u16(0); } else { u32(value); }
  u32(0);
  return std::string("Exif\0\0", 6) + t;
}

// `jpeg` with an Exif APP1 block right after its start-of-image marker.
inline std::string WithExif(const std::string& jpeg, int orientation) {
  const std::string block = ExifBlock(false, 3, static_cast<uint32_t>(orientation));
  const size_t length = block.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + block + jpeg.substr(2);
}

// A w x h picture encoded by libjpeg itself from `input` samples of `components` a
// pixel: `setup` changes the library's defaults (colour space, quality, scans) and
// `fill(y, row)` writes row y.
inline std::string LibjpegEncode(int w, int h, J_COLOR_SPACE input, int components,
                                 const std::function<void(jpeg_compress_struct&)>& setup,
                                 const std::function<void(int, uint8_t*)>& fill) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = input;
  jpeg_set_defaults(&c);
  setup(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * components);
  while (c.next_scanline < c.image_height) {
    fill(static_cast<int>(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A w x h CMYK picture encoded by libjpeg itself, stored as `stored` (CMYK or YCCK),
// with or without the Adobe marker; `fill(y, row)` writes row y's C, M, Y, K bytes.
inline std::string CmykJpeg(int w, int h, J_COLOR_SPACE stored, bool adobe, int quality,
                            const std::function<void(int, uint8_t*)>& fill) {
  return LibjpegEncode(w, h, JCS_CMYK, 4, [&](jpeg_compress_struct& c) {
    jpeg_set_colorspace(&c, stored);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&c, quality, TRUE);
  }, fill);
}

}  // namespace jpegtest
