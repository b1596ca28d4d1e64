// A worker's buffers kept from one picture to the next, and the guess of a picture's
// work that decides which conversion starts first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "TestSupport.h"
#include "pictures/ConversionCost.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/ConvertPicture.h"
#include "pictures/JpegTestTools.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct Fixture {
  std::string name;
  std::string bytes;
};

// Pictures of very different sizes and both JPEG routes (streamed, and held whole when
// turned), plus a progressive one, whose coefficients libjpeg holds whole.
std::vector<Fixture> MixedPictures(const TempDir& dir) {
  const std::string big = jpegtest::Cjpeg(jpegtest::Pattern(1200, 900, 1), 90, dir);
  const std::string small = jpegtest::Cjpeg(jpegtest::Pattern(37, 23, 2), 90, dir);
  const std::string tall = jpegtest::Cjpeg(jpegtest::Pattern(500, 1100, 3), 85, dir);
  WriteFile(dir / "p.ppm", jpegtest::PpmBytes(jpegtest::Pattern(900, 700, 4)));
  const std::string progressive = jpegtest::Tool({"/usr/bin/cjpeg", "-progressive", dir / "p.ppm"});
  return {{"big", big},
          {"small", small},
          {"big-turned", jpegtest::WithExif(big, 6)},
          {"small-turned", jpegtest::WithExif(small, 8)},
          {"tall-mirrored", jpegtest::WithExif(tall, 2)},
          {"progressive", progressive},
          {"small-again", small},
          {"tall-turned", jpegtest::WithExif(tall, 5)},
          {"big-again", big}};
}

// Converting through one set of buffers, big pictures before and after small ones and
// each route after the others, writes what fresh buffers for every picture write.
TEST(ConvertBuffers, ReusedBuffersWriteTheSameFilesAsFreshOnes) {
  TempDir dir;
  const std::vector<Fixture> pictures = MixedPictures(dir);
  for (const Fixture& f : pictures) WriteFile(dir / f.name + ".jpg", f.bytes);
  ::mkdir((dir / "kept").c_str(), 0755);
  ::mkdir((dir / "fresh").c_str(), 0755);

  keldora::ConvertBuffers buffers;
  keldora::ConversionContext kept = keldora::ConversionContext::Default();
  kept.buffers = &buffers;
  for (int round = 0; round < 2; ++round) {  // and the whole run again, largest buffers already grown
    for (const Fixture& f : pictures) {
      const std::string source = dir / f.name + ".jpg";
      ASSERT_TRUE(keldora::ConvertPicture(source, dir / "kept", f.name, kept)) << f.name;
      ASSERT_TRUE(keldora::ConvertPicture(source, dir / "fresh", f.name)) << f.name;
      for (const std::string& file : {f.name + ".jpg", "tmb_" + f.name + ".jpg"})
        ASSERT_EQ(ReadFile(dir / "kept/" + file), ReadFile(dir / "fresh/" + file)) << file << ", round " << round;
    }
  }
  EXPECT_GE(buffers.upright.capacity(), size_t{1200} * 900 * 3);  // the turned pictures did use it
}

// The guess reads the header, not only the file's size: a plain big picture, whose file
// is small, is expected to take longer than a busy small one with a larger file.
TEST(ConversionCost, PixelsFromTheHeaderWeighWithTheFileSize) {
  TempDir dir;
  jpegtest::Rgb8 plain{3000, 2000, {}};
  plain.rgb.assign(size_t{3000} * 2000 * 3, 128);
  const std::string plainJpeg = jpegtest::Cjpeg(plain, 75, dir);
  const std::string busyJpeg = jpegtest::Cjpeg(jpegtest::Pattern(600, 400, 5), 100, dir);
  ASSERT_LT(plainJpeg.size(), busyJpeg.size());
  WriteFile(dir / "plain.jpg", plainJpeg);
  WriteFile(dir / "busy.jpg", busyJpeg);
  const uint64_t plainCost = keldora::ExpectedConversionCost(dir / "plain.jpg");
  EXPECT_GE(plainCost, uint64_t{3000} * 2000);
  EXPECT_GT(plainCost, keldora::ExpectedConversionCost(dir / "busy.jpg"));

  // Segments before the frame header (here 200 kB of comments) are stepped over: the
  // header is found, and the bytes count as well.
  std::string comments;
  for (int i = 0; i < 4; ++i) comments += std::string("\xFF\xFE\xC3\x50", 4) + std::string(50000 - 2, 'c');
  WriteFile(dir / "commented.jpg", plainJpeg.substr(0, 2) + comments + plainJpeg.substr(2));
  EXPECT_GT(keldora::ExpectedConversionCost(dir / "commented.jpg"), plainCost);

  // The same picture stored progressive counts for more, though its file is smaller.
  WriteFile(dir / "p.ppm", jpegtest::PpmBytes(jpegtest::Pattern(600, 400, 5)));
  const std::string sequential = jpegtest::Tool({"/usr/bin/cjpeg", dir / "p.ppm"});
  const std::string progressive = jpegtest::Tool({"/usr/bin/cjpeg", "-progressive", dir / "p.ppm"});
  ASSERT_LE(progressive.size(), sequential.size());
  WriteFile(dir / "sequential.jpg", sequential);
  WriteFile(dir / "progressive.jpg", progressive);
  EXPECT_GT(keldora::ExpectedConversionCost(dir / "progressive.jpg"),
            keldora::ExpectedConversionCost(dir / "sequential.jpg"));

  // PNG's size comes from its IHDR, whatever follows.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x01\x00\0\0\x00\x80", 24);
  WriteFile(dir / "short.png", png);
  WriteFile(dir / "long.png", png + std::string(100000, 'd'));
  EXPECT_GE(keldora::ExpectedConversionCost(dir / "short.png"), uint64_t{256} * 128);
  EXPECT_EQ(keldora::ExpectedConversionCost(dir / "short.png"), keldora::ExpectedConversionCost(dir / "long.png"));
}

// Where no header says the size, the cost follows the file's size; what cannot be opened
// costs nothing.
TEST(ConversionCost, FallsBackToTheFileSize) {
  TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x01\x00\0\0\x00\x80", 24);
  const std::pair<const char*, std::string> cases[] = {
      {"bmp.bmp", "BM" + std::string(4998, 'x')},
      {"cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},  // ends inside a segment
      {"scan-first.jpg", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + std::string(100, 'z')},
      {"zero-width.png", std::string(png).replace(16, 4, std::string(4, '\0')) + "rest"},
      {"tiny.gif", "GIF"},
  };
  WriteFile(dir / "bmp.bmp", cases[0].second);
  const uint64_t perByte = keldora::ExpectedConversionCost(dir / "bmp.bmp") / 5000;
  ASSERT_GT(perByte, 0u);
  for (const auto& [name, bytes] : cases) {
    WriteFile(dir / name, bytes);
    EXPECT_EQ(keldora::ExpectedConversionCost(dir / name), bytes.size() * perByte) << name;
  }
  WriteFile(dir / "empty.jpg", "");
  EXPECT_EQ(keldora::ExpectedConversionCost(dir / "empty.jpg"), 0u);
  EXPECT_EQ(keldora::ExpectedConversionCost(dir / "missing.jpg"), 0u);
  EXPECT_EQ(keldora::ExpectedConversionCost(dir.path()), 0u);  // a folder
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  EXPECT_EQ(keldora::ExpectedConversionCost(dir / "fifo.jpg"), 0u);  // and does not wait for a writer
}

}  // namespace
