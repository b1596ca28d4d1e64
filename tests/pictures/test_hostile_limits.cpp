// Crafted files that try to make a reader do more than the first picture needs: extra
// frames, directories and layers; compressed data that inflates far past the picture;
// runs that reach past their row; headers with absurd numbers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <jpeglib.h>

#include <cstring>
#include <string>
#include <vector>

#include "JpegTestTools.h"
#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/JpegDecoder.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"

namespace {

using keldora::Picture;
using keldora::PictureError;
using keldora::ConversionContext;

using testsupport::Decoder;
const ConversionContext kLimits{256u << 20};

Picture Decode(const std::string& bytes, Decoder decode) { return testsupport::Decode(bytes, decode, kLimits); }
Picture Decode(const std::string& bytes, testsupport::Opener open) { return testsupport::Decode(bytes, open, kLimits); }

void Put(std::string& s, size_t at, uint64_t v, int n, bool bigEndian = false) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * (bigEndian ? n - 1 - i : i)));
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      raw.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

void PngChunk(std::string& png, const char* type, const std::string& data) {
  std::string chunk(4, '\0');
  Put(chunk, 0, data.size(), 4, true);
  chunk += std::string(type, 4) + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4);
  Put(chunk, chunk.size(), crc, 4, true);
  png += chunk;
}

// A 1 x 1 grey PNG whose image data inflates to `extra` more bytes than the one row it needs.
std::string GreyPng(uint8_t grey, size_t extra) {
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  Put(ihdr, 0, 1, 4, true);
  Put(ihdr, 4, 1, 4, true);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  PngChunk(png, "IHDR", ihdr);
  std::string raw = std::string(1, '\0') + static_cast<char>(grey) + std::string(extra, '\0');
  PngChunk(png, "IDAT", Deflate(raw));
  PngChunk(png, "IEND", "");
  return png;
}

// A 1 x 1 grey little-endian TIFF with one strip, deflated or not; `next` is the offset of
// the directory after the first (0 for none).
std::string GreyTiff(uint8_t grey, size_t extra, bool deflate, uint32_t next = 0) {
  std::string raw = std::string(1, static_cast<char>(grey)) + std::string(extra, '\0');
  std::string strip = deflate ? Deflate(raw) : raw.substr(0, 1);
  std::string tiff("II*\0", 4);
  Put(tiff, 4, 8, 4);
  const uint16_t tags[][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, static_cast<uint16_t>(deflate ? 8 : 1)},
                              {262, 3, 1}, {273, 4, 0}, {277, 3, 1}, {278, 3, 1}, {279, 4, 0}};
  const size_t n = std::size(tags), dataAt = 8 + 2 + n * 12 + 4;
  Put(tiff, 8, n, 2);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 10 + i * 12;
    uint32_t value = tags[i][2];
    if (tags[i][0] == 273) value = static_cast<uint32_t>(dataAt);
    if (tags[i][0] == 279) value = static_cast<uint32_t>(strip.size());
    Put(tiff, at, tags[i][0], 2);
    Put(tiff, at + 2, tags[i][1], 2);
    Put(tiff, at + 4, 1, 4);
    Put(tiff, at + 8, value, tags[i][1] == 3 ? 2 : 4);
  }
  Put(tiff, 10 + n * 12, next, 4);
  return tiff + strip;
}

// A 2 x 1 RGB PSD with raw data and the given layer-and-mask section.
std::string RgbPsd(const std::string& layers) {
  std::string psd = std::string("8BPS\0\1", 6) + std::string(6, '\0');
  Put(psd, 12, 3, 2, true);  // channels
  Put(psd, 14, 1, 4, true);  // height
  Put(psd, 18, 2, 4, true);  // width
  Put(psd, 22, 8, 2, true);  // depth
  Put(psd, 24, 3, 2, true);  // RGB
  Put(psd, 26, 0, 4, true);  // colour mode data
  Put(psd, 30, 0, 4, true);  // image resources
  Put(psd, 34, layers.size(), 4, true);
  psd += layers;
  Put(psd, psd.size(), 0, 2, true);  // raw
  return psd + std::string("\x10\x20\x30\x40\x50\x60", 6);  // red plane, green, blue
}

TEST(HostileLimits, OnlyTheFirstPictureIsRead) {
  // TIFF: a next directory pointing at itself, or at bytes that are no directory.
  for (uint32_t next : {8u, 3u, 0xfffffff0u}) {
    Picture p = Decode(GreyTiff(0x7f, 0, false, next), keldora::DecodeTiff);
    ASSERT_EQ(p.width, 1);
    EXPECT_EQ(p.Row(0)[0], 0x7f7f) << next;
  }

  // PSD: a layer section claiming 30000 layers over bytes that hold none; it is skipped whole.
  std::string layers(4096, '\xee');
  Put(layers, 0, layers.size() - 4, 4, true);
  Put(layers, 4, 30000, 2, true);
  const Picture plain = Decode(RgbPsd(""), keldora::DecodePsd);
  const Picture layered = Decode(RgbPsd(layers), keldora::DecodePsd);
  ASSERT_EQ(plain.width, 2);
  EXPECT_EQ(layered.pixels, plain.pixels);
  EXPECT_EQ(plain.Row(0)[0], 0x1010);
  EXPECT_EQ(plain.Row(0)[4 + 2], 0x6060);

  // GIF: thousands of further frames, and then junk, after the first.
  if (testsupport::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir tmp;
  ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -size 7x5 xc:'#ff0000' '" + (tmp / "one.gif") + "'"), 0);
  const std::string one = testsupport::ReadFile(tmp / "one.gif");
  ASSERT_EQ(one.back(), '\x3b');  // the trailer
  const size_t frameAt = one.find('\x2c');  // the first image descriptor
  ASSERT_NE(frameAt, std::string::npos);
  std::string many = one.substr(0, one.size() - 1);
  for (int i = 0; i < 5000; ++i) many += one.substr(frameAt, one.size() - 1 - frameAt);
  many += std::string(1000, '\xff');
  const Picture first = Decode(one, keldora::DecodeGif);
  const Picture ofMany = Decode(many, keldora::DecodeGif);
  EXPECT_EQ(ofMany.pixels, first.pixels);
  EXPECT_EQ(first.Row(0)[0], 0xffff);
}

TEST(HostileLimits, InflatedDataStopsAtThePictureSize) {
  // 64 MB of zeros after the one row: a few tens of kilobytes compressed.
  const size_t extra = 64u << 20;
  const std::string png = GreyPng(0x42, extra), tiff = GreyTiff(0x42, extra, true);
  ASSERT_LT(png.size(), 200000u);
  for (const auto& [bytes, decode] : {std::pair<std::string, Decoder>{png, keldora::DecodePng},
                                      std::pair<std::string, Decoder>{tiff, keldora::DecodeTiff}}) {
    const Picture p = Decode(bytes, decode);
    ASSERT_EQ(p.width, 1);
    ASSERT_EQ(p.height, 1);
    EXPECT_EQ(p.Row(0)[0], 0x4242);
  }
}

// A run that claims far more than there is room for. BMP and PSD compress each row on its
// own: the run ends at its row and never paints the next, whose own data follows. TARGA
// and PCX runs may cross rows, but not the picture's end: the whole picture takes the run.
// Either may refuse the file instead; under the sanitizers nothing is written out of bounds.
// Each file has a sound twin, with a run that fits, which must decode.
TEST(HostileLimits, RunsStayInsideTheirRow) {
  // BMP: 4 x 2, 8-bit RLE, bottom-up: a run for row 0 (the bottom), four of index 2 for row 1.
  std::string bmp = "BM";
  Put(bmp, 10, 54 + 1024, 4);
  Put(bmp, 14, 40, 4);
  Put(bmp, 18, 4, 4);
  Put(bmp, 22, 2, 4);
  Put(bmp, 26, 1, 2);
  Put(bmp, 28, 8, 2);
  Put(bmp, 30, 1, 4);  // RLE8
  std::string palette(1024, '\0');
  palette[4] = palette[5] = palette[6] = '\x11';  // index 1
  palette[8] = palette[9] = palette[10] = '\x22';  // index 2
  bmp.resize(54, '\0');
  bmp += palette;
  auto bmpWith = [&](char run) { return bmp + run + std::string("\x01\x00\x00\x04\x02\x00\x01", 7); };

  // TGA: 2 x 2 grey RLE, top-left: a run packet of 0x11, then a raw packet of two 0x22.
  std::string tga(18, '\0');
  tga[2] = 11;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 8;
  tga[17] = 0x20;
  auto tgaWith = [&](char packet) { return tga + packet + std::string("\x11\x01\x22\x22", 4); };

  // PSD: 2 x 2 grey, RLE; row 0 repeats 0x11, row 1 is two literal 0x22.
  std::string psd = std::string("8BPS\0\1", 6) + std::string(6, '\0');
  Put(psd, 12, 1, 2, true);
  Put(psd, 14, 2, 4, true);
  Put(psd, 18, 2, 4, true);
  Put(psd, 22, 8, 2, true);
  Put(psd, 24, 1, 2, true);  // grey
  psd.resize(38, '\0');  // no colour data, resources or layers
  Put(psd, 38, 1, 2, true);  // RLE
  Put(psd, 40, 2, 2, true);  // row byte counts
  Put(psd, 42, 3, 2, true);
  auto psdWith = [&](char run) { return psd + run + std::string("\x11\x01\x22\x22", 4); };

  // PCX: 2 x 2, 8-bit, one plane of 2 bytes a row: a run of index 1, then two of index 2.
  std::string pcx(128, '\0');
  pcx[0] = 10;
  pcx[1] = 5;
  pcx[2] = 1;
  pcx[3] = 8;
  Put(pcx, 8, 1, 2);  // x max
  Put(pcx, 10, 1, 2);  // y max
  pcx[65] = 1;
  Put(pcx, 66, 2, 2);
  std::string pcxPalette = '\x0c' + std::string(768, '\0');
  pcxPalette[4] = pcxPalette[5] = pcxPalette[6] = '\x11';
  pcxPalette[7] = pcxPalette[8] = pcxPalette[9] = '\x22';
  auto pcxWith = [&](char run) { return pcx + run + std::string("\x01\xc2\x02", 3) + pcxPalette; };

  struct Case {
    const char* what;
    std::string sound, hostile;
    Decoder decode;
    bool rowsOfTheirOwn;
  };
  const Case cases[] = {
      {"BMP", bmpWith('\x04'), bmpWith('\xff'), keldora::DecodeBmp, true},
      {"TGA", tgaWith('\x81'), tgaWith('\xff'), keldora::DecodeTga, false},
      {"PSD", psdWith('\xff'), psdWith('\x81'), keldora::DecodePsd, true},
      {"PCX", pcxWith('\xc2'), pcxWith('\xff'), keldora::DecodePcx, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = c.decode == keldora::DecodeBmp ? 4 : 2;
    // The first row in the file is the top one, except in the bottom-up BMP.
    const int first = c.decode == keldora::DecodeBmp ? 1 : 0, second = 1 - first;
    auto expectRows = [&](const Picture& p, uint16_t secondRow) {
      ASSERT_EQ(p.width, w);
      ASSERT_EQ(p.height, 2);
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(p.Row(first)[x * 4], 0x1111) << x;
        EXPECT_EQ(p.Row(second)[x * 4], secondRow) << x;
      }
    };
    Picture sound;
    ASSERT_NO_THROW(sound = Decode(c.sound, c.decode));
    expectRows(sound, 0x2222);
    Picture p;
    try {
      p = Decode(c.hostile, c.decode);
    } catch (const PictureError&) {
      continue;  // refusing the file is as good
    }
    expectRows(p, c.rowsOfTheirOwn ? 0x2222 : 0x1111);
  }
}

TEST(HostileLimits, AbsurdHeaderNumbersFail) {
  const std::pair<const char*, std::string> cases[] = {
      {"XPM: two billion colours", "/* XPM */\nstatic char *x[] = {\n\"1 1 2000000000 1\",\n\"a c #ff0000\",\n\"a\"};\n"},
      {"XPM: a billion characters a pixel",
       "/* XPM */\nstatic char *x[] = {\n\"1 1 1 1000000000\",\n\"a c #ff0000\",\n\"a\"};\n"},
      {"XPM: 100000 x 100000", "/* XPM */\nstatic char *x[] = {\n\"100000 100000 1 1\",\n\"a c #ff0000\",\n\"a\"};\n"},
      {"XPM: negative size", "/* XPM */\nstatic char *x[] = {\n\"-5 3 1 1\",\n\"a c #ff0000\",\n\"a\"};\n"},
      {"PPM: 4 billion wide", "P6\n4000000000 1\n255\n\x01\x02\x03"},
      {"PPM: 100000 x 100000", "P6\n100000 100000\n255\n\x01\x02\x03"},
      {"PGM: maxval beyond 16 bits", "P5\n1 1\n99999999999\n\x01\x02"},
      {"PBM: a number that never ends", "P1\n" + std::string(100000, '9') + " 1\n1"},
      {"PPM: plain, 60000 x 60000 with one sample", "P3\n60000 60000\n255\n1\n"},
  };
  for (const auto& [what, bytes] : cases) {
    const Decoder decode = bytes[0] == 'P' ? keldora::DecodePnm : keldora::DecodeXpm;
    EXPECT_THROW(Decode(bytes, decode), PictureError) << what;
  }
}

}  // namespace

namespace {

// A w x h picture encoded by libjpeg itself, progressive: by the library's standard
// script, or by `script` when it is not empty. Grey when `components` is 1, else RGB
// (stored 4:4:4). `fill(x, y, c)` gives each sample.
std::string ProgressiveJpeg(int w, int h, int components, const std::vector<jpeg_scan_info>& script,
                            const std::function<uint8_t(int, int, int)>& fill) {
  const auto setup = [&](jpeg_compress_struct& c) {
    jpeg_set_quality(&c, 90, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (script.empty()) {
      jpeg_simple_progression(&c);
    } else {
      c.scan_info = script.data();
      c.num_scans = static_cast<int>(script.size());
    }
  };
  const auto row = [&](int y, uint8_t* samples) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < components; ++k) samples[static_cast<size_t>(x) * components + k] = fill(x, y, k);
  };
  return jpegtest::LibjpegEncode(w, h, components == 1 ? JCS_GRAYSCALE : JCS_RGB, components, setup, row);
}

// `jpeg` with its last scan repeated n more times: libjpeg only warns about the bogus
// progression, and passes over every block of the scan's component once per copy.
std::string WithLastScanRepeated(const std::string& jpeg, int n) {
  const size_t lastScan = jpeg.rfind("\xFF\xDA");
  EXPECT_NE(lastScan, std::string::npos);
  EXPECT_TRUE(jpeg.ends_with("\xFF\xD9"));
  const std::string scan = jpeg.substr(lastScan, jpeg.size() - 2 - lastScan);
  std::string out = jpeg.substr(0, jpeg.size() - 2);
  for (int i = 0; i < n; ++i) out += scan;
  return out + "\xFF\xD9";
}

// `jpeg` with its second scan (a first pass over some AC coefficients) sent n more times
// right after itself: libjpeg does not even warn, as the coefficients' bits look complete.
std::string WithSecondScanRepeated(const std::string& jpeg, int n) {
  const size_t first = jpeg.find("\xFF\xDA"), second = jpeg.find("\xFF\xDA", first + 2);
  const size_t third = jpeg.find("\xFF\xDA", second + 2);
  EXPECT_NE(third, std::string::npos);
  const std::string scan = jpeg.substr(second, third - second);
  std::string out = jpeg.substr(0, third);
  for (int i = 0; i < n; ++i) out += scan;
  return out + jpeg.substr(third);
}

// Every AC coefficient of every component on its own, in four steps of successive
// approximation, after two DC scans: 758 scans, each a real refinement.
std::vector<jpeg_scan_info> ScanByScanScript() {
  std::vector<jpeg_scan_info> script;
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 1});
  script.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k)
      for (int al = 3; al >= 0; --al) script.push_back({1, {c, 0, 0, 0}, k, k, al == 3 ? 0 : al + 1, al});
  return script;
}

}  // namespace

// Decode work is bounded by what the file's size pays for, not by a count of scans.
// Copies of a scan that holds next to no data for a large picture are refused long
// before they add up (490 of them over 2048 x 2048 took 32 million block visits); the
// same copies over a small picture cost little and decode.
TEST(HostileLimits, ProgressiveScansMustBePaidForInBytes) {
  const auto grey = [](int, int, int) -> uint8_t { return 128; };
  const std::string large = ProgressiveJpeg(2048, 2048, 1, {}, grey);
  EXPECT_EQ(Decode(large, keldora::OpenJpeg).width, 2048);
  try {
    Decode(WithLastScanRepeated(large, 490), keldora::OpenJpeg);
    ADD_FAILURE() << "490 empty scans decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("too many scans"), std::string::npos) << e.what();
  }

  // Copies of a first pass over coefficients already sent, of which libjpeg says nothing.
  try {
    Decode(WithSecondScanRepeated(large, 490), keldora::OpenJpeg);
    ADD_FAILURE() << "490 repeated first passes decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("too many scans"), std::string::npos) << e.what();
  }

  const std::string small = ProgressiveJpeg(64, 48, 1, {}, [](int x, int y, int) -> uint8_t { return x * 3 + y; });
  EXPECT_EQ(Decode(WithLastScanRepeated(small, 2000), keldora::OpenJpeg).width, 64);
}

// A legal script of 758 scans decodes, to exactly the pixels of the standard script: over
// a busy picture, and over a smooth 1024 x 1024 one whose small file pays for few passes
// over all its blocks, but whose scans each refine only one coefficient.
TEST(HostileLimits, ALegalScriptOfHundredsOfScansDecodes) {
  const std::vector<jpeg_scan_info> script = ScanByScanScript();
  ASSERT_EQ(script.size(), 758u);
  const auto busy = [](int x, int y, int k) -> uint8_t { return static_cast<uint8_t>((x * (k + 3)) ^ (y * 7 + k)); };
  const auto smooth = [](int x, int y, int k) -> uint8_t { return static_cast<uint8_t>((x + y * (k + 1)) / 12); };
  using Fill = std::function<uint8_t(int, int, int)>;
  for (const auto& [w, h, fill] : {std::tuple<int, int, Fill>{256, 192, busy}, std::tuple<int, int, Fill>{1024, 1024, smooth}}) {
    SCOPED_TRACE(w);
    const std::string file = ProgressiveJpeg(w, h, 3, script, fill);
    if (w == 1024) {
      ASSERT_LT(file.size(), 150'000u);  // else the file's bytes alone would pay for every scan
    }
    const Picture many = Decode(file, keldora::OpenJpeg);
    const Picture standard = Decode(ProgressiveJpeg(w, h, 3, {}, fill), keldora::OpenJpeg);
    ASSERT_EQ(many.width, w);
    EXPECT_TRUE(many.pixels == standard.pixels);
  }
}

// What libjpeg will hold for a multi-scan stream is known from the header: 128 bytes a
// block of every component. A single-scan stream holds none.
TEST(HostileLimits, CoefficientMemoryIsKnownBeforeDecoding) {
  const auto fill = [](int x, int y, int k) -> uint8_t { return static_cast<uint8_t>(x + y * k); };
  const std::string colour = ProgressiveJpeg(64, 48, 3, {}, fill), grey = ProgressiveJpeg(64, 48, 1, {}, fill);
  const std::vector<jpeg_scan_info> oneScan = {{3, {0, 1, 2, 0}, 0, 63, 0, 0}};
  const std::string sequential = ProgressiveJpeg(64, 48, 3, oneScan, fill);
  const auto bytes = [](const std::string& jpeg) {
    return keldora::JpegDecoder(testsupport::Span(jpeg)).CoefficientBytes();
  };
  EXPECT_EQ(bytes(colour), 64u * 48 * 6);  // three components at full size: 6 bytes a pixel
  EXPECT_EQ(bytes(grey), 64u * 48 * 2);
  EXPECT_EQ(bytes(sequential), 0u);
}
