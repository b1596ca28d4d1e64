// The Netpbm, PCX, XPM and XWD readers: files ImageMagick writes from pictures
// of known colours, hand-made files for the variants it does not write, damaged
// headers and data, and the shared corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "TestSupport.h"
#include "pictures/PictureFormats.h"
#include "pictures/readers/Readers.h"
#include "pictures/readers/XColorNames.h"

// The file builders below are filled with designated initialisers that leave
// the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keldora {
namespace {

using Rgba = std::array<uint16_t, 4>;
using testsupport::Decoder;

const ConversionContext kLimits{uint64_t{1} << 30};

using testsupport::Span;

// Each value is taken as one byte, so values are meant to lie in 0 to 255. For example
// Bytes({0xA0, 0x40}) is a two-byte string, and a 0 stays in the string as a real NUL rather than
// ending it.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The picture's buffer holds four 16-bit samples a pixel: red, green, blue, alpha. Copying it into
// Rgba groups lets one vector comparison check every pixel in row order, and a failure prints each
// pixel's four channels.
std::vector<Rgba> Pixels(const Picture& p) {
  std::vector<Rgba> v(p.pixels.size() / 4);
  std::memcpy(v.data(), p.pixels.data(), p.pixels.size() * sizeof(uint16_t));
  return v;
}

// Builds a Span over the string and fills a fresh Picture. Any exception from the decoder passes
// straight through, which is how ErrorOf below sees it.
Picture DecodeWith(Decoder decode, const std::string& bytes, const ConversionContext& limits = kLimits) {
  Picture p;
  decode(Span(bytes), p, limits);
  return p;
}

// The message of the PictureError the decoder throws, or "no error".
std::string ErrorOf(Decoder decode, const std::string& bytes, const ConversionContext& limits = kLimits) {
  // Only PictureError is caught, so any other exception still reaches gtest and fails the test
  // instead of counting as a clean refusal.
  try {
    DecodeWith(decode, bytes, limits);
  } catch (const PictureError& e) {
    return e.what();
  }
  // Reached only when decoding returns normally. The tests compare against this exact string with
  // EXPECT_NE, so no decoder message may read "no error".
  return "no error";
}

// Full scale for a 16-bit sample. An 8-bit value v is expected as v * 257 throughout, so 255
// becomes 255 * 257 = 65535 and 128 becomes 32896.
constexpr uint16_t W = 65535;
const Rgba kBlack{0, 0, 0, W}, kWhite{W, W, W, W}, kRed{W, 0, 0, W}, kGreen{0, W, 0, W}, kBlue{0, 0, W, W};
// Transparent black, with every channel zero including alpha; XPM's None is expected to decode to
// it.
const Rgba kNone{0, 0, 0, 0};
Rgba Grey(uint16_t v) { return {v, v, v, W}; }
Rgba Rgb8(int r, int g, int b) { return {Widen8(r), Widen8(g), Widen8(b), W}; }

// ---------------------------------------------------------------------------
// Files written by ImageMagick from sources of known pixels.

// 3 x 2, odd width so that row padding shows.
const std::string kColourSource = "P6\n3 2\n255\n" + Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 34, 56, 255, 255, 255, 0, 0, 0});
// Listed in row order to match the bytes of kColourSource. Row 0 is red, green, blue; row 1 is
// (12, 34, 56), white, black.
const std::vector<Rgba> kColourPixels = {kRed, kGreen, kBlue, Rgb8(12, 34, 56), kWhite, kBlack};
const std::string kGreySource = "P5\n3 2\n255\n" + Bytes({0, 17, 128, 200, 240, 255});
// Each 8-bit grey v is expected as v * 257, so 17 gives 4369 and 255 gives 65535.
const std::vector<Rgba> kGreyPixels = {Grey(0), Grey(17 * 257), Grey(128 * 257), Grey(200 * 257), Grey(240 * 257), Grey(W)};
// Each row of a P4 file is padded to a whole byte and read from the top bit. Only the first 3 bits
// of a byte count: 0xA0 is 101 (black, white, black) and 0x40 is 010 (white, black, white).
const std::string kMonoSource = "P4\n3 2\n" + Bytes({0xA0, 0x40});  // 1 is black
const std::vector<Rgba> kMonoPixels = {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite};
// With maxval 65535 each sample takes two bytes, high byte first, so 0x12 0x34 is the red sample
// 0x1234 of the first pixel.
const std::string kDeepSource = "P6\n2 1\n65535\n" + Bytes({0x12, 0x34, 0x00, 0x01, 0xFE, 0xDC, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00});
const std::vector<Rgba> kDeepPixels = {{0x1234, 0x0001, 0xFEDC, W}, {0xFFFF, 0x8000, 0x0000, W}};

struct WrittenCase {
  const char* output;  // file name; its extension picks both the format and our reader
  // Points at one of the k*Source strings, written as source.pnm for convert to read.
  const std::string* source;
  std::vector<std::string> options;
  // Also compared by address in the test, so only cases that share kColourPixels get their size
  // checked.
  const std::vector<Rgba>* expected;
  const char* headerStart;  // what the written file must begin with, so we know which variant we got
};

// gtest prints a parameter with this, so failures name the output file rather than dumping the
// struct's bytes.
void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.output; }

class ImageMagickFiles : public testing::TestWithParam<WrittenCase> {};

TEST_P(ImageMagickFiles, DecodeToTheSourcePixels) {
  // An empty path means no convert tool was found, and the case is skipped rather than failed.
  const std::string convert = testsupport::ConvertTool();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const WrittenCase& c = GetParam();
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "source.pnm", *c.source);
  // The argument list is convert, the source, any options, then the output last, which is where
  // convert expects the output.
  std::vector<std::string> argv = {convert, dir / "source.pnm"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  // An output may name ImageMagick's coder before a colon, where the extension would choose another.
  const std::string output = c.output;
  // Without a colon, find returns npos and npos + 1 wraps to 0, so substr keeps the whole name.
  // With "ppm:deep.pnm", colon is 3; the file is dir/deep.pnm and the argument becomes "ppm:"
  // followed by that path.
  const size_t colon = output.find(':');
  const std::string file = dir / output.substr(colon + 1);
  argv.push_back(colon == std::string::npos ? file : output.substr(0, colon + 1) + file);
  auto run = testsupport::Run(argv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string written = testsupport::ReadFile(file);
  // Checks that convert wrote the variant the case is about, not another encoding of the same
  // picture. An empty headerStart, as given for XWD, compares an empty prefix and so always
  // passes.
  ASSERT_EQ(written.substr(0, std::strlen(c.headerStart)), c.headerStart) << "ImageMagick wrote another variant";

  Picture p;
  // The reader is chosen from the file's extension (see the output field), so this covers the
  // dispatch as well as the decoder.
  testsupport::LoadPicture(file, p, kLimits);
  EXPECT_EQ(Pixels(p), *c.expected);
  // Only the colour cases check the size, found by pointer identity with kColourPixels.
  if (c.expected == &kColourPixels) {
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, 2);
  }
}

// The PCX prefix is the manufacturer byte 0x0A, version 5, encoding 1 and 8 bits a pixel: the
// first four header bytes, in the order MakePcx writes them.
INSTANTIATE_TEST_SUITE_P(
    Written, ImageMagickFiles,
    testing::Values(WrittenCase{"plain.ppm", &kColourSource, {"-compress", "none"}, &kColourPixels, "P3"},
                    WrittenCase{"raw.ppm", &kColourSource, {}, &kColourPixels, "P6"},
                    WrittenCase{"plain.pgm", &kGreySource, {"-compress", "none"}, &kGreyPixels, "P2"},
                    WrittenCase{"raw.pgm", &kGreySource, {}, &kGreyPixels, "P5"},
                    WrittenCase{"plain.pbm", &kMonoSource, {"-compress", "none"}, &kMonoPixels, "P1"},
                    WrittenCase{"raw.pbm", &kMonoSource, {}, &kMonoPixels, "P4"},
                    WrittenCase{"deep.ppm", &kDeepSource, {"-depth", "16"}, &kDeepPixels, "P6\n2 1\n65535"},
                    // ImageMagick 7 writes a .pnm raw whatever -compress says, unless told it is a PPM.
                    WrittenCase{"ppm:deep.pnm", &kDeepSource, {"-depth", "16", "-compress", "none"}, &kDeepPixels, "P3"},
                    // PCX: 8 bits x 3 planes, 8 bits x 1 plane with the palette at the end.
                    WrittenCase{"true.pcx", &kColourSource, {"-type", "TrueColor"}, &kColourPixels, "\x0A\x05\x01\x08"},
                    WrittenCase{"palette.pcx", &kColourSource, {"-type", "Palette"}, &kColourPixels, "\x0A\x05\x01\x08"},
                    WrittenCase{"grey.pcx", &kGreySource, {}, &kGreyPixels, "\x0A\x05\x01\x08"},
                    WrittenCase{"colours.xpm", &kColourSource, {}, &kColourPixels, "/* XPM */"},
                    WrittenCase{"grey.xpm", &kGreySource, {}, &kGreyPixels, "/* XPM */"},
                    // XWD: DirectColor 24 bits, and PseudoColor 8 bits with a colour table.
                    WrittenCase{"true.xwd", &kColourSource, {"-type", "TrueColor"}, &kColourPixels, ""},
                    WrittenCase{"palette.xwd", &kColourSource, {"-type", "Palette"}, &kColourPixels, ""}));

// ---------------------------------------------------------------------------
// Netpbm

struct HandCase {
  // Used both to name the case and in every failure message.
  const char* what;
  std::string bytes;
  int width, height;
  // In row order, width * height entries.
  std::vector<Rgba> expected;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.what; }

class PnmByHand : public testing::TestWithParam<HandCase> {};

// Detection must accept each hand-made file before decoding is tried, so a file the detector would
// miss fails here first.
TEST_P(PnmByHand, Decodes) {
  const HandCase& c = GetParam();
  ASSERT_TRUE(CheckPnm(Span(c.bytes))) << c.what;
  Picture p = DecodeWith(DecodePnm, c.bytes);
  EXPECT_EQ(p.width, c.width) << c.what;
  EXPECT_EQ(p.height, c.height) << c.what;
  EXPECT_EQ(Pixels(p), c.expected) << c.what;
}

// Worked numbers: with maxval 1000, 1 gives 65.5 which rounds to 66, and 500 gives 32767.5 which
// rounds to 32768. With maxval 300 the two-byte samples 0x012C (300) and 0x0096 (150) give W and
// 32768. The raw 10-wide PBM uses two bytes a row, so 0x80 0x40 sets pixels 0 and 9, and 0x00 0xC0
// sets pixels 8 and 9. In the plain PPM case, 4660 is 0x1234.
INSTANTIATE_TEST_SUITE_P(
    Cases, PnmByHand,
    testing::Values(
        HandCase{"plain PBM, comments everywhere, bits run together",
                 "P1# after the magic\n3 # width\n# a whole line\n2\n10# inside the raster\n1\n010\n", 3, 2,
                 {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
        HandCase{"raw PBM rows padded to a byte", "P4\n10 2\n" + Bytes({0x80, 0x40, 0x00, 0xC0}), 10, 2,
                 {kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack,
                  kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack, kBlack}},
        // round(v * 65535 / 1000); 1200 lies above maxval and is clamped to it.
        HandCase{"plain PGM with maxval 1000", "P2\n5 1\n1000\n0 1 500 999 1200\n", 5, 1,
                 {Grey(0), Grey(66), Grey(32768), Grey(65469), Grey(W)}},
        HandCase{"raw PGM with maxval 10, a value above it clamped", "P5 4 1 10\n" + Bytes({0, 5, 10, 120}), 4, 1,
                 {Grey(0), Grey(32768), Grey(W), Grey(W)}},
        HandCase{"raw PGM with maxval 1: two levels", "P5 2 1 1\n" + Bytes({0, 1}), 2, 1, {Grey(0), Grey(W)}},
        HandCase{"raw PGM with maxval 300 takes two bytes a sample", "P5 2 1 300\n" + Bytes({0x01, 0x2C, 0x00, 0x96}),
                 2, 1, {Grey(W), Grey(32768)}},
        HandCase{"plain PPM, 16-bit values kept", "P3 1 1 65535 4660 1 65535", 1, 1, {{0x1234, 1, W, W}}},
        HandCase{"plain samples beyond 16 bits clamp, not wrap", "P2 2 1 65535 70000 99999999999", 2, 1,
                 {Grey(W), Grey(W)}},
        HandCase{"raw PPM, comment glued to the magic and to a number",
                 "P6#c\n2#c\n1 255\n" + Bytes({1, 2, 3, 4, 5, 6}), 2, 1, {Rgb8(1, 2, 3), Rgb8(4, 5, 6)}},
        HandCase{"CR LF line ends, and a second image after the first is ignored",
                 "P2\r\n1 1\r\n255\r\n7\r\nP2 1 1 255 9\r\n", 1, 1, {Grey(7 * 257)}}));

TEST(PnmReader, DamagedFilesFailCleanly) {
  // The bound given here is 1 << 20, a 1024th of kLimits, for every damaged file.
  const ConversionContext tiny{1u << 20};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"number glued to the magic", "P632 358888888863 2!\n"},
      {"P7 is not ours", "P7\nWIDTH 1\n"},
      {"no size", "P6\n"},
      {"width zero", "P5 0 1 255\n"},
      {"width overflowing 32 bits", "P5 99999999999 1 255\n" + std::string(16, 'x')},
      {"maxval zero", "P5 1 1 0\n" + std::string(1, '\0')},
      {"maxval above 65535", "P6\n10 10\n1000000\n" + std::string(600, 'x')},
      {"garbage instead of a number", "P6\nten 10\n255\n"},
      {"number glued to text", "P5 1x 1 255\n "},
      {"raw data cut short", "P6 2 2 255\n" + std::string(11, 'x')},
      {"16-bit raw data cut short", "P5 2 1 256\n" + std::string(3, 'x')},
      {"plain data cut short", "P2 3 1 255\n1 2"},
      {"plain PBM with a 2", "P1 2 1\n0 2\n"},
      {"plain sample that is not a number", "P3 1 1 255\n1 two 3\n"},
      {"raw data glued to maxval", "P5 1 1 255#\n"},
      {"huge size, tiny file", "P6 30000 30000 255\n" + std::string(64, 'x')},
  };
  // Every case must throw a PictureError, not merely return.
  for (const Case& c : cases) {
    std::string error = ErrorOf(DecodePnm, c.bytes, tiny);
    EXPECT_NE(error, "no error") << c.what;
    // A size the file cannot hold is refused from the data length, never by
    // asking for the memory first.
    EXPECT_EQ(error.find("memory"), std::string::npos) << c.what << ": " << error;
  }
  // These expect detection to need a magic of P followed by a known digit, then a separator:
  // whitespace or '#'. A digit run on ("P632"), P7, P0 or a lone "P" is refused, while "P4\n" and
  // "P6#" pass.
  EXPECT_FALSE(CheckPnm(Span("P632 3588")));
  EXPECT_FALSE(CheckPnm(Span("P7\n")));
  EXPECT_FALSE(CheckPnm(Span("P0 1")));
  EXPECT_FALSE(CheckPnm(Span("P")));
  EXPECT_TRUE(CheckPnm(Span("P4\n")));
  EXPECT_TRUE(CheckPnm(Span("P6#")));
}

// ---------------------------------------------------------------------------
// PCX

struct PcxSpec {
  // The defaults give a 1 x 1, 8-bit, single-plane, RLE-encoded, version 5 file with two bytes a
  // line. Cases override only what they test.
  int version = 5, encoding = 1, bits = 8, planes = 1, width = 1, height = 1, bytesPerLine = 2;
  std::vector<int> palette16;  // RGB triples for the header palette
};

// Lays out the 128-byte header and appends the body unchanged. Byte 0 is 0x0A; then come version,
// encoding and bits per pixel. Four little-endian 16-bit window bounds start at offset 4. The
// header palette starts at 16, the plane count is at 65 and bytes per line at 66. All other bytes
// are zero.
std::string MakePcx(const PcxSpec& s, const std::string& body) {
  std::string h(128, '\0');
  h[0] = 0x0A;
  h[1] = static_cast<char>(s.version);
  h[2] = static_cast<char>(s.encoding);
  h[3] = static_cast<char>(s.bits);
  // Little-endian, low byte first; values above 65535 would lose their high bits.
  auto put16 = [&](size_t at, int v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  put16(4, 10);  // the window need not start at 0
  put16(6, 20);
  // The bounds are inclusive, so a width of 3 is written as 10 to 12, and the reader must take
  // xmax - xmin + 1.
  put16(8, 10 + s.width - 1);
  put16(10, 20 + s.height - 1);
  // Up to 16 RGB triples (48 bytes) fill the header palette; with none given it stays all zero,
  // which the mono cases rely on.
  for (size_t i = 0; i < s.palette16.size(); ++i) h[16 + i] = static_cast<char>(s.palette16[i]);
  h[65] = static_cast<char>(s.planes);
  put16(66, s.bytesPerLine);
  return h + body;
}

// The marker byte is followed by 256 RGB triples, 769 bytes in all. Entry i is (i, 255 - i, i /
// 2), so entry 7 is (7, 248, 3) and entry 201 is (201, 54, 100).
std::string Palette256(int marker = 0x0C) {
  std::string p(1, static_cast<char>(marker));
  for (int i = 0; i < 256; ++i) p += Bytes({i, 255 - i, i / 2});
  return p;
}

TEST(PcxReader, HandMadeVariants) {
  // Sixteen RGB triples for the header palette, each distinct so that a wrong index shows.
  const std::vector<int> ega = {0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150,
                                160, 170, 180, 190, 200, 210, 220, 230, 240, 250, 251, 252, 1, 2, 3, 4, 5, 6,
                                7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // Entry i of that palette as an opaque colour, e.g. ega16(5) is Rgb8(130, 140, 150).
  auto ega16 = [&](int i) { return Rgb8(ega[3 * i], ega[3 * i + 1], ega[3 * i + 2]); };
  struct Case {
    const char* what;
    std::string file;
    std::vector<Rgba> expected;
  } cases[] = {
      {"mono takes the header palette's first two colours",
       MakePcx({.bits = 1, .width = 3, .bytesPerLine = 2, .palette16 = {9, 8, 7, 200, 100, 50}}, Bytes({0xA0, 0x00})),
       {Rgb8(200, 100, 50), Rgb8(9, 8, 7), Rgb8(200, 100, 50)}},
      {"mono with an all-zero header palette: 1 is white",
       MakePcx({.bits = 1, .width = 3, .bytesPerLine = 2}, Bytes({0xA0, 0x00})), {kWhite, kBlack, kWhite}},
      {"mono, version 3 (no palette), whatever the header holds: 1 is white",
       MakePcx({.version = 3, .bits = 1, .width = 3, .bytesPerLine = 2, .palette16 = {9, 8, 7, 200, 100, 50}},
               Bytes({0xA0, 0x00})),
       {kWhite, kBlack, kWhite}},
      // Plane 0 carries bit 0 of the index: pixel 0 = 1 + 4 = 5, pixel 1 = 2 + 8 = 10, pixel 2 = 15.
      {"1 bit x 4 planes, uncompressed",
       MakePcx({.encoding = 0, .bits = 1, .planes = 4, .width = 3, .bytesPerLine = 2, .palette16 = ega},
               Bytes({0xA0, 0, 0x60, 0, 0xA0, 0, 0x60, 0})),
       {ega16(5), ega16(10), ega16(15)}},
      {"1 bit x 3 planes",
       MakePcx({.bits = 1, .planes = 3, .width = 2, .bytesPerLine = 2, .palette16 = ega},
               Bytes({0x80, 0, 0x40, 0, 0xC1, 0xC0, 0})),  // a literal 0xC0 needs a run of one
       {ega16(5), ega16(6)}},
      {"2 bits x 1 plane, first pixel in the high bits",
       MakePcx({.bits = 2, .width = 5, .bytesPerLine = 2, .palette16 = ega}, Bytes({0x1B, 0x80})),
       {ega16(0), ega16(1), ega16(2), ega16(3), ega16(2)}},
      {"4 bits x 1 plane",
       MakePcx({.bits = 4, .width = 3, .bytesPerLine = 2, .palette16 = ega}, Bytes({0xC1, 0xF1, 0x70})),
       {ega16(15), ega16(1), ega16(7)}},
      {"8 bits with the palette at the end, a run across the line end",
       MakePcx({.width = 3, .height = 2, .bytesPerLine = 4},
               Bytes({0xC5, 0x07, 0xC1, 0xC9, 0x02, 0x03}) + Palette256()),
       {Rgb8(7, 248, 3), Rgb8(7, 248, 3), Rgb8(7, 248, 3), Rgb8(7, 248, 3), Rgb8(201, 54, 100), Rgb8(2, 253, 1)}},
      {"8 bits without a palette are grey", MakePcx({.encoding = 0, .width = 2}, Bytes({0, 200})),
       {Grey(0), Grey(200 * 257)}},
      {"8 bits x 3 planes, odd bytes per line", MakePcx({.planes = 3, .width = 2, .bytesPerLine = 3},
                                                        Bytes({1, 2, 0, 3, 4, 0, 5, 6, 0})),
       {Rgb8(1, 3, 5), Rgb8(2, 4, 6)}},
      {"8 bits x 4 planes keep the alpha plane", MakePcx({.planes = 4, .width = 1, .bytesPerLine = 1},
                                                         Bytes({10, 20, 30, 0})),
       {{Widen8(10), Widen8(20), Widen8(30), 0}}},
      {"version 0, uncompressed", MakePcx({.version = 0, .encoding = 0, .bits = 1, .width = 2}, Bytes({0x40, 0})),
       {kBlack, kWhite}},
  };
  // The size check against the expected count catches a reader that gets the window wrong but
  // still yields matching leading pixels.
  for (const Case& c : cases) {
    Picture p;
    ASSERT_NO_THROW(p = DecodeWith(DecodePcx, c.file)) << c.what;
    EXPECT_EQ(p.width * p.height, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(Pixels(p), c.expected) << c.what;
  }
}

// netpbm's ppmtopcx writes pictures of up to 16 colours as 1-bit planes (or packed
// 2- and 4-bit pixels) with the colours in the header palette, two-colour ones as a
// single plane; its pcxtoppm is the independent reading.
TEST(PcxReader, NetpbmFilesMatchPcxtoppm) {
  // Shell returns nonzero unless both netpbm tools are found.
  if (testsupport::Shell("command -v ppmtopcx >/dev/null && command -v pcxtoppm >/dev/null") != 0)
    GTEST_SKIP() << "netpbm is not installed";
  // Sixteen distinct colours; each run uses the first count of them.
  const int colours[16][3] = {{200, 30, 40}, {10, 60, 220}, {0, 250, 3},  {90, 90, 90},   {255, 255, 0}, {1, 2, 3},
                              {50, 0, 200},  {7, 77, 177},  {250, 250, 250}, {128, 0, 0}, {0, 128, 0},   {0, 0, 128},
                              {33, 66, 99},  {99, 66, 33},  {200, 100, 50}, {12, 34, 56}};
  // An odd width of 11 makes every row end in a partly filled byte at 1, 2 and 4 bits a pixel.
  constexpr int w = 11, h = 4;
  // 2, 3, 4, 8 and 16 colours as bit planes, plus 4 and 16 colours with -packed. The colour counts
  // drive ppmtopcx's choice of layout described above.
  for (const auto& [count, options] : std::vector<std::pair<int, std::string>>{
           {2, ""}, {3, ""}, {4, ""}, {8, ""}, {16, ""}, {4, "-packed"}, {16, "-packed"}}) {
    testsupport::TempDir tmp;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<Rgba> source;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // (x * 3 + y * 5) % count varies the colour along and down the picture, so neighbouring
        // pixels differ and a shifted row or plane shows.
        const int* c = colours[(x * 3 + y * 5) % count];
        ppm += Bytes({c[0], c[1], c[2]});
        source.push_back(Rgb8(c[0], c[1], c[2]));
      }
    testsupport::WriteFile(tmp / "a.ppm", ppm);
    ASSERT_EQ(testsupport::Shell("ppmtopcx " + options + " '" + (tmp / "a.ppm") + "' > '" + (tmp / "a.pcx") +
                                 "' 2>/dev/null && pcxtoppm '" + (tmp / "a.pcx") + "' > '" + (tmp / "b.ppm") +
                                 "' 2>/dev/null"),
              0);
    const std::string back = testsupport::ReadFile(tmp / "b.ppm");
    // The PPM header's length depends on how pcxtoppm writes it. The raster is therefore taken as
    // the last w * h * 3 bytes, one byte a sample.
    ASSERT_GE(back.size(), size_t{w} * h * 3);
    std::vector<Rgba> theirs;
    for (size_t i = back.size() - size_t{w} * h * 3; i < back.size(); i += 3)
      theirs.push_back(Rgb8(static_cast<uint8_t>(back[i]), static_cast<uint8_t>(back[i + 1]),
                            static_cast<uint8_t>(back[i + 2])));
    const Picture p = DecodeWith(DecodePcx, testsupport::ReadFile(tmp / "a.pcx"));
    // Agreement with pcxtoppm and with the source colours are checked separately, so a failure
    // shows whether both readings or only ours differ from the picture.
    EXPECT_EQ(Pixels(p), theirs) << count << " colours " << options;
    EXPECT_EQ(Pixels(p), source) << count << " colours " << options;
  }
}

TEST(PcxReader, AcceptsAnyContentButDecodesOnlyRealHeaders) {
  // Even a PNG signature passes the check, so for PCX the decoder alone must refuse what is not a
  // valid header.
  EXPECT_TRUE(CheckPcx(Span("\x89PNG\r\n\x1a\n")));
  // Three pixels in a four-byte line; the values 1 to 4 are all below 0xC0, so they are literals
  // and the file decodes as is.
  const std::string good = MakePcx({.width = 3, .bytesPerLine = 4}, Bytes({1, 2, 3, 4}));
  // Copies the good file with one byte changed, so each case below differs from a decodable file
  // in exactly that byte.
  auto with = [&](size_t at, int value) {
    std::string s = good;
    s[at] = static_cast<char>(value);
    return s;
  };
  // Every failing case below must be refused by a PictureError whose message does not mention
  // memory.
  const ConversionContext tiny{1u << 20};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a PNG signature", "\x89PNG\r\n\x1a\n" + std::string(200, '\0')},
      {"shorter than a header", good.substr(0, 100)},
      {"manufacturer byte", with(0, 0x0B)},
      {"version 1", with(1, 1)},
      {"version 6", with(1, 6)},
      {"encoding 2", with(2, 2)},
      {"3 bits per pixel", with(3, 3)},
      {"8 bits x 2 planes", with(65, 2)},
      {"no planes", with(65, 0)},
      {"window ends before it starts", with(4, 0xFF)},
      {"bytes per line below the width", with(66, 2)},
      {"RLE data cut short", good.substr(0, good.size() - 1)},
      {"RLE run without its value", MakePcx({.width = 3, .bytesPerLine = 4}, Bytes({1, 2, 0xC2}))},
      {"uncompressed data cut short", MakePcx({.encoding = 0, .width = 3, .bytesPerLine = 4}, Bytes({1, 2, 3}))},
      {"huge window, tiny file", MakePcx({.planes = 3, .width = 60000, .height = 60000, .bytesPerLine = 60000},
                                         std::string(200, '\x01'))},
  };
  // The "window ends before it starts" case sets the low byte of xmin to 255, past xmax 12. The
  // "bytes per line" case sets 2, below the width of 3.
  for (const Case& c : cases) {
    std::string error = ErrorOf(DecodePcx, c.bytes, tiny);
    EXPECT_NE(error, "no error") << c.what;
    EXPECT_EQ(error.find("memory"), std::string::npos) << c.what << ": " << error;
  }
  // The untouched file must decode, so each failure above comes from its one change.
  EXPECT_NO_THROW(DecodeWith(DecodePcx, good));
}

// ---------------------------------------------------------------------------
// XPM

TEST(XpmReader, ColourSyntaxesKeysAndForms) {
  // Worked values: #F00 has one digit a channel, so F is full scale. #000800FFF has three, and
  // 0x800 of 0xFFF scales to 2048 * 65535 / 4095, which rounds to 32776. Four digits are kept as
  // they are. In the key case, c wins wherever it appears. Line d has only s and g, so g's gray100
  // gives white. In the three-character case the six values include a hotspot, and one key is
  // three spaces.
  struct Case {
    const char* what;
    std::string file;
    std::vector<Rgba> expected;
  } cases[] = {
      {"hex forms of 1 to 4 digits a channel, None, names with spaces and any case",
       "/* XPM */\nstatic char *x[] = {\n\"8 1 8 1\",\n"
       "\"a c #F00\",\n\"b c #0C2238\",\n\"c c #000800FFF\",\n\"d c #123456789ABC\",\n"
       "\"e c None\",\n\"f c Light Goldenrod Yellow\",\n\"g c NAVYblue\",\n\"h c gray50\",\n"
       "\"abcdefgh\"\n};\n",
       {kRed, Rgb8(12, 34, 56), {0, 32776, W, W}, {0x1234, 0x5678, 0x9ABC, W}, kNone, Rgb8(250, 250, 210),
        Rgb8(0, 0, 128), Rgb8(127, 127, 127)}},
      {"colour key preferred over mono and grey, in any order; mono when alone; symbolic names ignored",
       "/* XPM */ static char *x[] = {\"4 1 4 1\", \"a m white s bg c red\", \"b g4 black c #0000FF m white\","
       " \"c m black s fg\", \"d s sym g gray100\", \"abcd\"};",
       {kRed, kBlue, kBlack, kWhite}},
      {"three characters a pixel, keys with spaces and quotes-free punctuation, comments between strings",
       "/* XPM */\n/* a comment { with a brace } */\nstatic const char * const x[] = {\n"
       "/* values */ \"2 2 3 3 0 0\",\n// line comment\n\"   \tc #FFFFFF\", \".#  c black\", \"a,b c #00FF00\",\n"
       "/* pixels */\n\"   .# \",\n\"a,ba,b\"\n};\n",
       {kWhite, kBlack, kGreen, kGreen}},
      {"two characters a pixel", "/* XPM */\n{\"2 1 2 2\", \"ab c red\", \"ba c blue\", \"baab\"}",
       {kBlue, kRed}},
      {"XPM2 plain form", "! XPM2\n2 2 2 1\n# c #FF0000\n. c None\n#.\n.#\n", {kRed, kNone, kNone, kRed}},
      {"an unknown colour name is black", "/* XPM */{\"1 1 1 1\",\"x c nosuchcolour\",\"x\"}", {kBlack}},
  };
  // The check must accept each form, including XPM2 and the bare brace form without a comment
  // header.
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckXpm(Span(c.file))) << c.what;
    Picture p;
    ASSERT_NO_THROW(p = DecodeWith(DecodeXpm, c.file)) << c.what;
    EXPECT_EQ(Pixels(p), c.expected) << c.what;
  }
}

TEST(XpmReader, ManyColoursWithThreeCharacterKeys) {
  // 4096 colours, the key of each built from its index; every pixel must find its own.
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
  // Declares 64 x 64 pixels, 4096 colours and three characters a key.
  std::string file = "/* XPM */\nstatic char *x[] = {\n\"64 64 4096 3\",\n";
  // The 64 digits give 64 * 64 = 4096 distinct two-character prefixes, each followed by a dot.
  auto key = [&](int i) { return std::string{digits[i / 64], digits[i % 64], '.'}; };
  // The text "#RRGGBB" needs 7 characters plus the terminator, well within 16.
  char hex[16];
  for (int i = 0; i < 4096; ++i) {
    // Colour i is (i & 0xFF, i >> 8, 255 - (i & 0xFF)), so i = 300 gives (44, 1, 211), and no two
    // indexes share a colour.
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", i & 0xFF, i >> 8, 255 - (i & 0xFF));
    file += "\"" + key(i) + " c " + hex + "\",\n";
  }
  for (int y = 0; y < 64; ++y) {
    file += "\"";
    // Since 7 and 4096 share no factor, (index * 7) % 4096 visits every key exactly once, in a
    // scrambled order. Pixel 1 uses key 7, which is "07." for (7, 0, 248).
    for (int x = 0; x < 64; ++x) file += key((y * 64 + x) * 7 % 4096);  // shuffled order
    file += "\",\n";
  }
  file += "};\n";
  Picture p = DecodeWith(DecodeXpm, file);
  ASSERT_EQ(p.width, 64);
  ASSERT_EQ(p.height, 64);
  const std::vector<Rgba> pixels = Pixels(p);
  for (int i = 0; i < 64 * 64; ++i) {
    // Recomputes the same index as the writer loop above, so pixel i must carry colour i * 7 %
    // 4096.
    int c = i * 7 % 4096;
    ASSERT_EQ(pixels[static_cast<size_t>(i)], Rgb8(c & 0xFF, c >> 8, 255 - (c & 0xFF))) << "pixel " << i;
  }
}

// Each case must fail without a memory error, including the huge declared size backed by four
// characters of data.
TEST(XpmReader, DamagedFilesFailCleanly) {
  const ConversionContext tiny{1u << 20};
  // The usual opening up to the brace; each case appends its own strings after it.
  const std::string head = "/* XPM */\nstatic char *x[] = {\n";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no array", head},
      {"values line too short", head + "\"1 1 1\", \"a c red\", \"a\"};"},
      {"values not numbers", head + "\"1 one 1 1\", \"a c red\", \"a\"};"},
      {"zero width", head + "\"0 1 1 1\", \"a c red\", \"\"};"},
      {"zero characters a pixel", head + "\"1 1 1 0\", \"a c red\", \"a\"};"},
      {"pixel with an undefined colour", head + "\"2 1 1 1\", \"a c red\", \"ab\"};"},
      {"three-character pixel with an undefined colour", head + "\"1 1 1 3\", \"abc c red\", \"abd\"};"},
      {"fewer rows than declared", head + "\"1 2 1 1\", \"a c red\", \"a\"};"},
      {"fewer colours than declared", head + "\"1 1 3 1\", \"a c red\", \"a\"};"},
      {"row shorter than the width", head + "\"3 1 1 1\", \"a c red\", \"aa\"};"},
      {"colour line without a colour", head + "\"1 1 1 1\", \"a s symbol\", \"a\"};"},
      {"colour line without a key", head + "\"1 1 1 1\", \"a red\", \"a\"};"},
      {"bad hex colour", head + "\"1 1 1 1\", \"a c #12345\", \"a\"};"},
      {"hex colour with a non-digit", head + "\"1 1 1 1\", \"a c #12345G\", \"a\"};"},
      {"unterminated string", head + "\"1 1 1 1\", \"a c red"},
      {"huge size, tiny file", head + "\"41474 21474 1 2\", \"aa c red\", \"aaaa\"};"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(DecodeXpm, c.bytes, tiny);
    EXPECT_NE(error, "no error") << c.what;
    EXPECT_EQ(error.find("memory"), std::string::npos) << c.what << ": " << error;
  }
  // The magic is accepted without inner spaces and after leading whitespace. Other comments, a
  // bare C array and a "! XPM3" line are refused.
  EXPECT_TRUE(CheckXpm(Span("/*XPM*/")));
  EXPECT_TRUE(CheckXpm(Span("\n/* XPM */\n")));
  EXPECT_FALSE(CheckXpm(Span("/* not an XPM */")));
  EXPECT_FALSE(CheckXpm(Span("static char *x[] = {")));
  EXPECT_FALSE(CheckXpm(Span("! XPM3")));
}

TEST(XColorNames, LookupIgnoresCaseAndSpaces) {
  struct Case {
    const char* name;
    bool found;
    XColorRgb rgb;
  } cases[] = {
      {"red", true, {255, 0, 0}},          {"Light Goldenrod Yellow", true, {250, 250, 210}},
      {"LIGHTGOLDENRODYELLOW", true, {250, 250, 210}}, {"dark slate gray", true, {47, 79, 79}},
      {"grey0", true, {0, 0, 0}},          {"Gray100", true, {255, 255, 255}},
      {"snow", true, {255, 250, 250}},     {"yellow green", true, {154, 205, 50}},
      {"nosuchcolour", false, {}},         {"", false, {}},
      {"red red red red red red red red red red red red red red red red", false, {}},
  };
  for (const Case& c : cases) {
    // Preset to a non-black value, so a lookup that reports success must overwrite all three
    // channels. For names not found the contents are not checked.
    XColorRgb rgb{1, 2, 3};
    EXPECT_EQ(LookupXColor(c.name, rgb), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(rgb.r, c.rgb.r) << c.name;
      EXPECT_EQ(rgb.g, c.rgb.g) << c.name;
      EXPECT_EQ(rgb.b, c.rgb.b) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// XWD

struct XwdColour {
  // The pixel value this table entry stands for, so entries may come in any order; channels are
  // 16-bit.
  uint32_t pixel;
  uint16_t r, g, b;
};

struct XwdSpec {
  // Governs the header and the colour table only; the image bytes are appended as given, with
  // their order set by byteOrder and bitOrder.
  bool bigEndianHeader = true;
  // In X's visual numbering, the default visual 4 is TrueColor. With 8-bit masks in a 32-bit pixel
  // it makes a one-pixel 24-bit picture that needs four bytes of data.
  uint32_t format = 2, depth = 24, width = 1, height = 1, byteOrder = 1, unit = 32, bitOrder = 1, pad = 32,
           bpp = 32, bytesPerLine = 4, visual = 4, redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF;
  std::vector<XwdColour> colours;
  uint32_t version = 7;
  std::string name = "dump";
};

// Writes 25 32-bit header words and the NUL-terminated name. Then each colour entry is written as
// a 32-bit pixel, three 16-bit channels and two further bytes, 12 bytes each. The image bytes come
// last.
std::string MakeXwd(const XwdSpec& s, const std::string& image) {
  std::string out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      int shift = s.bigEndianHeader ? 24 - 8 * i : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  };
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(s.bigEndianHeader ? v >> 8 : v & 0xFF));
    out.push_back(static_cast<char>(s.bigEndianHeader ? v & 0xFF : v >> 8));
  };
  // The 25 words take 100 bytes, plus the name and its NUL, so "dump" gives 105. The reader finds
  // the colour table after this size.
  const uint32_t headerSize = 100 + static_cast<uint32_t>(s.name.size()) + 1;
  const uint32_t ncolours = static_cast<uint32_t>(s.colours.size());
  // In order: header size, version, format, depth, width, height, x offset, byte order, unit, bit
  // order, pad, bits per pixel, bytes per line, visual, the three masks, 8 bits a channel, then
  // the colour count twice. The window size follows, then zero position and border.
  for (uint32_t v : {headerSize, s.version, s.format, s.depth, s.width, s.height, 0u, s.byteOrder, s.unit,
                     s.bitOrder, s.pad, s.bpp, s.bytesPerLine, s.visual, s.redMask, s.greenMask, s.blueMask, 8u,
                     ncolours, ncolours, s.width, s.height, 0u, 0u, 0u})
    put32(v);
  out += s.name;
  out.push_back('\0');
  for (const XwdColour& c : s.colours) {
    put32(c.pixel);
    put16(c.r);
    put16(c.g);
    put16(c.b);
    out += Bytes({7, 0});
  }
  return out + image;
}

TEST(XwdReader, HandMadeVariants) {
  // 5-6-5: 16 of 31 gives round(16 * 65535 / 31) = 33825, 32 of 63 gives 33288.
  const std::vector<Rgba> rgb565 = {kRed, kGreen, kBlue, {33825, 33288, 33825, W}};
  // Entry 0 is deliberately not black, so a pixel read as 0 in error shows up.
  const std::vector<XwdColour> map4 = {{0, 0x1234, 0x5678, 0x9ABC}, {1, 0xFFFF, 0, 0}, {2, 0, 0xFFFF, 0}, {3, 1, 2, 3}};
  struct Case {
    const char* what;
    std::string file;
    std::vector<Rgba> expected;
  } cases[] = {
      {"16 bits 5-6-5, big-endian header, pixels MSB first",
       MakeXwd({.depth = 16, .width = 4, .unit = 16, .bpp = 16, .bytesPerLine = 8, .redMask = 0xF800,
                .greenMask = 0x07E0, .blueMask = 0x001F},
               Bytes({0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0x84, 0x10})),
       rgb565},
      {"16 bits 5-6-5, little-endian header, pixels LSB first",
       MakeXwd({.bigEndianHeader = false, .depth = 16, .width = 4, .byteOrder = 0, .unit = 16, .bitOrder = 0,
                .bpp = 16, .bytesPerLine = 8, .redMask = 0xF800, .greenMask = 0x07E0, .blueMask = 0x001F},
               Bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84})),
       rgb565},
      {"15 bits in 16, row padded to 32 bits",
       MakeXwd({.depth = 15, .width = 1, .unit = 16, .bpp = 16, .bytesPerLine = 4, .redMask = 0x7C00,
                .greenMask = 0x03E0, .blueMask = 0x001F},
               Bytes({0x7C, 0x1F, 0, 0})),
       {{W, 0, W, W}}},
      {"24 bits packed, LSB first, two rows", MakeXwd({.width = 1, .height = 2, .byteOrder = 0, .bpp = 24,
                                                         .bytesPerLine = 4},
                                                        Bytes({0x30, 0x20, 0x10, 0, 3, 2, 1, 0})),
       {Rgb8(0x10, 0x20, 0x30), Rgb8(1, 2, 3)}},
      {"32 bits, MSB first, masks in the top bytes",
       MakeXwd({.width = 2, .bytesPerLine = 8, .redMask = 0xFF000000, .greenMask = 0xFF0000, .blueMask = 0xFF00},
               Bytes({10, 20, 30, 255, 40, 50, 60, 255})),
       {Rgb8(10, 20, 30), Rgb8(40, 50, 60)}},
      {"PseudoColor 8 bits: 16-bit colours kept, table looked up by pixel value",
       MakeXwd({.depth = 8, .width = 3, .unit = 8, .pad = 8, .bpp = 8, .bytesPerLine = 3, .visual = 3,
                .colours = {{2, 0x0102, 0x0304, 0x0506}, {0, 0xFFFF, 0xFFFF, 0xFFFF}, {1, 0x1234, 0x5678, 0x9ABC}}},
               Bytes({1, 2, 0})),
       {{0x1234, 0x5678, 0x9ABC, W}, {0x0102, 0x0304, 0x0506, W}, kWhite}},
      {"PseudoColor 4 bits, MSB byte order: first pixel in the high nibble",
       MakeXwd({.depth = 4, .width = 3, .unit = 8, .pad = 8, .bpp = 4, .bytesPerLine = 2, .visual = 3,
                .colours = map4},
               Bytes({0x12, 0x30})),
       {{W, 0, 0, W}, {0, W, 0, W}, {1, 2, 3, W}}},
      {"PseudoColor 4 bits, LSB byte order: first pixel in the low nibble",
       MakeXwd({.depth = 4, .width = 3, .byteOrder = 0, .unit = 8, .pad = 8, .bpp = 4, .bytesPerLine = 2,
                .visual = 3, .colours = map4},
               Bytes({0x21, 0x03})),
       {{W, 0, 0, W}, {0, W, 0, W}, {1, 2, 3, W}}},
      {"StaticColor 4 bits, LSB byte order, with its table",
       MakeXwd({.bigEndianHeader = false, .depth = 4, .width = 3, .byteOrder = 0, .unit = 8, .pad = 8, .bpp = 4,
                .bytesPerLine = 2, .visual = 2, .colours = map4},
               Bytes({0x03, 0x02})),
       {{1, 2, 3, W}, {0x1234, 0x5678, 0x9ABC, W}, {0, W, 0, W}}},
      {"PseudoColor of depth 2 in 4-bit pixels",
       MakeXwd({.depth = 2, .width = 3, .unit = 8, .pad = 8, .bpp = 4, .bytesPerLine = 2, .visual = 3,
                .colours = map4},
               Bytes({0x31, 0x20})),
       {{1, 2, 3, W}, {W, 0, 0, W}, {0, W, 0, W}}},
      {"StaticColor of depth 2 in 8-bit pixels, rows padded to 32 bits",
       MakeXwd({.depth = 2, .width = 3, .unit = 32, .pad = 32, .bpp = 8, .bytesPerLine = 4, .visual = 2,
                .colours = map4},
               Bytes({2, 0, 3, 0})),
       {{0, W, 0, W}, {0x1234, 0x5678, 0x9ABC, W}, {1, 2, 3, W}}},
      {"StaticColor 1 bit, MSB bit order",
       MakeXwd({.depth = 1, .width = 3, .unit = 8, .pad = 8, .bpp = 1, .bytesPerLine = 1, .visual = 2,
                .colours = {{0, 0x1111, 0x2222, 0x3333}, {1, 0xEEEE, 0xDDDD, 0xCCCC}}},
               Bytes({0x40})),
       {{0x1111, 0x2222, 0x3333, W}, {0xEEEE, 0xDDDD, 0xCCCC, W}, {0x1111, 0x2222, 0x3333, W}}},
      {"StaticGray 8 bits without a table is a grey ramp",
       MakeXwd({.depth = 8, .width = 2, .unit = 8, .pad = 8, .bpp = 8, .bytesPerLine = 2, .visual = 0},
               Bytes({0, 200})),
       {Grey(0), Grey(200 * 257)}},
      // Units of 32 bits, bytes LSB first but bits MSB first: the bytes of a unit
      // are taken in reverse, bits from the top. Pixel 0 is the top bit of byte 3.
      {"XYBitmap, 32-bit units, byte order differing from bit order",
       MakeXwd({.format = 0, .depth = 1, .width = 9, .byteOrder = 0, .unit = 32, .bitOrder = 1, .pad = 32,
                .bpp = 1, .bytesPerLine = 4, .visual = 0},
               Bytes({0x00, 0x00, 0x80, 0x81})),
       {kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite}},
      {"ZPixmap 1 bit, LSB bit order, with a two-colour table",
       MakeXwd({.depth = 1, .width = 3, .byteOrder = 0, .unit = 8, .bitOrder = 0, .pad = 8, .bpp = 1,
                .bytesPerLine = 1, .visual = 3, .colours = {{0, 0, 0, 0xFFFF}, {1, 0xFFFF, 0, 0}}},
               Bytes({0x05})),
       {{W, 0, 0, W}, {0, 0, W, W}, {W, 0, 0, W}}},
      {"XYPixmap of depth 2: planes from the most significant bit",
       MakeXwd({.format = 1, .depth = 2, .width = 3, .unit = 8, .pad = 8, .bpp = 2, .bytesPerLine = 1,
                .visual = 3, .colours = map4},
               Bytes({0xA0, 0x60})),
       {{0, W, 0, W}, {W, 0, 0, W}, {1, 2, 3, W}}},
  };
  // Each hand-made file must pass detection before it is decoded.
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckXwd(Span(c.file))) << c.what;
    Picture p;
    ASSERT_NO_THROW(p = DecodeWith(DecodeXwd, c.file)) << c.what;
    EXPECT_EQ(Pixels(p), c.expected) << c.what;
  }
}

// Dumps as the X server's xwd writes them, of an 8-bit StaticColor and PseudoColor
// screen showing a picture, against netpbm's xwdtopnm. (Xvfb offers no 1- or 4-bit
// screens; those layouts are among the hand-made variants.)
TEST(XwdReader, XServerDumpsMatchXwdtopnm) {
  // The braces group the four lookups, so the skip happens if any one is missing.
  if (testsupport::Shell("{ command -v Xvfb && command -v xwd && command -v xwdtopnm && command -v display; } >/dev/null"))
    GTEST_SKIP() << "Xvfb, xwd, netpbm or ImageMagick's display is missing";
  // StaticColor and PseudoColor, the two 8-bit colour-mapped classes the dumps test.
  for (const char* visual : {"2", "3"}) {  // StaticColor, PseudoColor
    testsupport::TempDir tmp;
    const std::string dir = tmp.path();
    // A gradient with a drawn rectangle gives many distinct colours, which the count at the end
    // depends on.
    ASSERT_EQ(testsupport::Shell(testsupport::ConvertTool() + " -size 40x30 gradient:red-blue -fill yellow -draw "
                                 "'rectangle 5,5 20,12' '" + dir + "/src.ppm'"),
              0);
    // The server picks a free display and says which; display(1) paints the root window.
    const std::string script =
        "cd '" + dir + "' && { Xvfb -displayfd 1 -nolisten tcp -screen 0 40x30x8 -cc " + visual +
        " >display.txt 2>/dev/null & server=$!; for i in $(seq 100); do [ -s display.txt ] && break; sleep 0.1; done; "
        "export DISPLAY=:$(cat display.txt); timeout 20 display -window root src.ppm; "
        "xwd -root -silent >a.xwd; status=$?; kill $server; wait $server; [ $status -eq 0 ] && "
        "xwdtopnm a.xwd 2>/dev/null >a.pnm; }";
    ASSERT_EQ(testsupport::Shell(script), 0) << "visual class " << visual;
    const std::string pnm = testsupport::ReadFile(dir + "/a.pnm");  // P6, maxval 65535
    const Picture p = DecodeWith(DecodeXwd, testsupport::ReadFile(dir + "/a.xwd"));
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 30);
    ASSERT_EQ(pnm.substr(0, 15), "P6\n40 30\n65535\n");
    // The header is 15 bytes, then 40 * 30 pixels of three two-byte samples each.
    ASSERT_EQ(pnm.size(), 15u + 40 * 30 * 6);
    std::vector<Rgba> theirs;
    // Samples are big-endian, high byte first, compared at full 16-bit depth with no scaling.
    for (size_t i = 15; i < pnm.size(); i += 6) {
      auto at = [&](size_t k) {
        return static_cast<uint16_t>(static_cast<uint8_t>(pnm[k]) << 8 | static_cast<uint8_t>(pnm[k + 1]));
      };
      theirs.push_back({at(i), at(i + 2), at(i + 4), W});
    }
    const std::vector<Rgba> ours = Pixels(p);
    EXPECT_EQ(ours, theirs) << "visual class " << visual;
    std::vector<Rgba> distinct = ours;
    std::sort(distinct.begin(), distinct.end());
    // Fewer than 8 distinct colours means the screen was left blank, where both readers could
    // agree trivially.
    EXPECT_GE(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 8) << "the picture was not painted";
  }
}

// pnmtoxwd -pseudodepth 4 declares 4-bit pixels with a byte's room each (bytes per line
// twice what the row needs): read as netpbm's xwdtopnm reads it, the stride taken as given.
TEST(XwdReader, RowsLongerThanTheyNeedDecodeAsXwdtopnmReadsThem) {
  if (testsupport::Shell("command -v pnmtoxwd >/dev/null && command -v xwdtopnm >/dev/null") != 0)
    GTEST_SKIP() << "netpbm is not installed";
  testsupport::TempDir tmp;
  // A width of 227 is odd, so at 4 bits a pixel the last byte of each row is half used.
  std::string ppm = "P6\n227 3\n255\n";
  // Pixel i is (i % 7 * 40, i % 5 * 60, 32). The mixed periods keep neighbouring pixels apart. The
  // three chars are appended together as one pixel.
  for (int i = 0; i < 227 * 3; ++i) ppm += {static_cast<char>(i % 7 * 40), static_cast<char>(i % 5 * 60), '\x20'};
  testsupport::WriteFile(tmp / "a.ppm", ppm);
  // The 4-bit depth gives the over-long stride described above; 8 bits is checked the same way.
  for (const char* depth : {"4", "8"}) {
    SCOPED_TRACE(depth);
    const std::string xwd = tmp / (std::string(depth) + ".xwd"), pnm = tmp / (std::string(depth) + ".pnm");
    ASSERT_EQ(testsupport::Shell(std::string("pnmtoxwd -pseudodepth ") + depth + " '" + (tmp / "a.ppm") + "' > '" + xwd +
                                 "' 2>/dev/null && xwdtopnm '" + xwd + "' > '" + pnm + "' 2>/dev/null"),
              0);
    const std::string theirs = testsupport::ReadFile(pnm);  // P6, maxval 65535
    const std::string head = "P6\n227 3\n65535\n";
    ASSERT_EQ(theirs.substr(0, head.size()), head);
    std::vector<Rgba> expected;
    // Stops before any trailing partial pixel; i + 6 <= size keeps the last read within the file.
    for (size_t i = head.size(); i + 6 <= theirs.size(); i += 6) {
      auto at = [&](size_t k) {
        return static_cast<uint16_t>(static_cast<uint8_t>(theirs[k]) << 8 | static_cast<uint8_t>(theirs[k + 1]));
      };
      expected.push_back({at(i), at(i + 2), at(i + 4), W});
    }
    EXPECT_EQ(Pixels(DecodeWith(DecodeXwd, testsupport::ReadFile(xwd))), expected);
  }
}

TEST(XwdReader, DamagedFilesFailCleanly) {
  const ConversionContext tiny{1u << 20};
  // Two 32-bit pixels in an 8-byte row; every case below changes one thing from this.
  const XwdSpec good{.width = 2, .bytesPerLine = 8};
  const std::string pixels(8, '\x11');
  // The unchanged file must decode, so each failure below comes from its own change.
  ASSERT_NO_THROW(DecodeWith(DecodeXwd, MakeXwd(good, pixels)));
  // Copies the good spec, applies the lambda and builds the file with the same eight pixel bytes.
  auto variant = [&](auto change) {
    XwdSpec s = good;
    change(s);
    return MakeXwd(s, pixels);
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"version 6", variant([](XwdSpec& s) { s.version = 6; })},
      {"shorter than a header", MakeXwd(good, pixels).substr(0, 60)},
      {"stride beyond 32 bits a pixel", MakeXwd({.width = 2, .bytesPerLine = 12}, std::string(12, '\x11'))},
      {"stride far beyond the row", variant([](XwdSpec& s) { s.bytesPerLine = 60000; })},
      {"stride below the row", variant([](XwdSpec& s) { s.bytesPerLine = 7; })},
      {"pixel data cut short", MakeXwd(good, pixels.substr(0, 7))},
      {"12 bits per pixel", variant([](XwdSpec& s) { s.bpp = 12; s.depth = 12; })},
      {"depth above bits per pixel", variant([](XwdSpec& s) { s.depth = 33; })},
      {"unknown pixmap format", variant([](XwdSpec& s) { s.format = 3; })},
      {"unknown visual class", variant([](XwdSpec& s) { s.visual = 6; })},
      {"true colour without masks", variant([](XwdSpec& s) { s.redMask = 0; })},
      {"colour-mapped without a table", variant([](XwdSpec& s) { s.visual = 3; s.depth = 8; })},
      {"pixel outside the table", MakeXwd({.depth = 8, .width = 1, .unit = 8, .pad = 8, .bpp = 8, .bytesPerLine = 1,
                                           .visual = 3, .colours = {{0, 1, 2, 3}}},
                                          Bytes({1}))},
      {"bad pad", variant([](XwdSpec& s) { s.pad = 24; })},
      {"zero width", variant([](XwdSpec& s) { s.width = 0; })},
      {"huge size, tiny file", variant([](XwdSpec& s) { s.width = 30000; s.height = 30000; s.bytesPerLine = 120000; })},
  };
  // As for the other formats, each case must throw, and the message must not mention memory.
  for (const Case& c : cases) {
    std::string error = ErrorOf(DecodeXwd, c.bytes, tiny);
    EXPECT_NE(error, "no error") << c.what;
    EXPECT_EQ(error.find("memory"), std::string::npos) << c.what << ": " << error;
  }
  // A header of all zeros and a version 6 header must both fail detection, not only decoding.
  EXPECT_FALSE(CheckXwd(Span(std::string(100, '\0'))));
  EXPECT_FALSE(CheckXwd(Span(variant([](XwdSpec& s) { s.version = 6; }))));
}

// ---------------------------------------------------------------------------
// Pixels of files in the shared corpus; whether each file loads at all is test_corpus.cpp's walk.

// Files of one picture in several formats or variants must give the same pixels.
TEST(ReadersOnCorpus, SamePictureInDifferentFormatsDecodesAlike) {
  // An empty path means the corpus was not found, and the test is skipped.
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared picture corpus is not beside this checkout";
  auto load = [&](const std::string& name) {
    Picture p;
    // The same bound as kLimits, well above what the corpus files need.
    testsupport::LoadPicture(corpus + "/" + name, p, ConversionContext{uint64_t{1} << 30});
    return p;
  };
  // The first file of each group is the reference; the others must match it exactly, sample for
  // sample.
  const std::vector<std::vector<std::string>> groups = {
      {"imagemagick/input_p6.ppm", "imagemagick/input_p3.ppm", "imagemagick/input.pcx", "imagemagick/x11/input.xwd"},
      {"imagemagick/input_p5.pgm", "imagemagick/input_p2.pgm"},
      {"pillow/hopper_8bit.pgm", "pillow/hopper_16bit.pgm", "pillow/hopper_16bit_plain.pgm"},
      {"pillow/hopper_1bit.pbm", "pillow/hopper_1bit_plain.pbm"},
      {"sail/acceptance/pnm/bpp24-rgb.raw.pnm", "sail/acceptance/pnm/bpp24-rgb.ascii.pnm"},
  };
  for (const auto& group : groups) {
    Picture first = load(group[0]);
    // Compares the whole buffers; unequal sizes fail too.
    for (size_t i = 1; i < group.size(); ++i) EXPECT_EQ(load(group[i]).pixels, first.pixels) << group[i] << " vs " << group[0];
  }
}

TEST(ReadersOnCorpus, KnownPixels) {
  const std::string corpus = testsupport::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the shared picture corpus is not beside this checkout";
  struct Case {
    const char* path;
    int x, y;
    Rgba expected;
  } cases[] = {
      {"sail/acceptance/xpm/bpp24-rgb.xpm", 0, 0, kRed},           // "r c #FF0000"
      {"sail/acceptance/xpm/bpp24-rgb.xpm", 15, 15, {W, W, 0, W}},  // "y c #FFFF00"
      {"sail/acceptance/xpm/short-rgb.xpm", 0, 0, kRed},           // "  c #F00"
      {"sail/acceptance/xpm/named-colors.xpm", 1, 1, kBlue},       // "X c blue"
      {"sail/acceptance/xpm/comments.xpm", 0, 0, Rgb8(69, 69, 69)},  // "  c gray27"
      {"sail/acceptance/xpm/hotspot.xpm", 0, 0, kNone},            // "X c None"
      {"sail/acceptance/xpm/hotspot.xpm", 0, 10, kBlack},          // ". c #000000"
      {"pillow/pil184.pcx", 0, 0, kWhite},                         // a signature on white paper
      {"libjpeg-turbo/monkey16.pgm", 0, 0, Grey(0x92AE)},          // first two bytes of the raster
      {"gdk-pixbuf/test-images/randomly-modified/invalid.4.ppm", 0, 0, kWhite},  // ' ' is above maxval 10
  };
  for (const Case& c : cases) {
    Picture p;
    testsupport::LoadPicture(corpus + "/" + c.path, p, ConversionContext{uint64_t{1} << 30});
    // Stops before Row() would be asked for a row or column the picture lacks.
    ASSERT_TRUE(c.x < p.width && c.y < p.height) << c.path;
    // Row gives the start of row y; four samples a pixel put column x at 4 * x.
    const uint16_t* px = p.Row(c.y) + 4 * c.x;
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), c.expected) << c.path << " at " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace keldora
