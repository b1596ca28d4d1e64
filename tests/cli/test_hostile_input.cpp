// The command line against inputs meant to hang it, to make it spend memory or time that
// the picture does not justify, and against signals part-way through a build. Each build
// runs as a watched child: a regression is killed and fails the test rather than taking
// the machine with it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "TestSupport.h"
#include "gallery/BuildFrontEnd.h"
#include "gallery/GalleryBuild.h"
#include "pictures/JpegEncoder.h"
#include "pictures/Picture.h"
#include "pictures/PictureFile.h"

using testsupport::TempDir;
using testsupport::WatchedRun;
using testsupport::WriteFile;

namespace {

constexpr uint64_t kMiB = 1u << 20;
// What one small build may take, with room for the sanitizers' own bookkeeping.
constexpr uint64_t kSmallBuildRss = 300 * kMiB;

void Put(std::string& s, size_t at, uint64_t v, int n, bool bigEndian = false) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * (bigEndian ? n - 1 - i : i)));
}

// A w x h 24-bit BMP, grey levels by column.
std::string Bmp(int w, int h) {
  const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::string bmp = "BM";
  Put(bmp, 2, 54 + rowBytes * h, 4);
  Put(bmp, 10, 54, 4);
  Put(bmp, 14, 40, 4);
  Put(bmp, 18, w, 4);
  Put(bmp, 22, h, 4);
  Put(bmp, 26, 1, 2);
  Put(bmp, 28, 24, 2);
  bmp.resize(54, '\0');
  for (int y = 0; y < h; ++y) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < w; ++x) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = static_cast<char>(x * 2);
    bmp += row;
  }
  return bmp;
}

std::string ExportOf(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) text += "\"" + p + "\",\"caption\"\n";
  return text;
}

WatchedRun Build(const TempDir& tmp, const std::vector<std::string>& paths, uint64_t maxRss, double maxSeconds) {
  WriteFile(tmp / "export.txt", ExportOf(paths));
  return testsupport::RunWatched({KELDORA_CLI, tmp / "export.txt", tmp / "out", "--jobs", "1"}, maxRss, maxSeconds);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void PngChunk(std::string& png, const char* type, const std::string& data) {
  std::string chunk;
  Put(chunk, 0, data.size(), 4, true);
  chunk += std::string(type, 4) + data;
  Put(chunk, chunk.size(), crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4), 4, true);
  png += chunk;
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  out.resize(size);
  return out;
}

// The side of the largest square picture the default memory limit (half of physical
// memory) still lets a reader take on; GIF sizes stop at 65535.
uint32_t SideJustUnderTheLimit() {
  const uint64_t pixels = keldora::ConversionContext::Default().maxBytes / 8;
  auto side = static_cast<uint64_t>(std::sqrt(static_cast<double>(pixels)));
  while (side * side > pixels) --side;
  return static_cast<uint32_t>(std::min<uint64_t>(side, 65535));
}

// Headers of an s x s picture followed by a few bytes of data: a PNG (8-bit RGB), a
// TIFF (8-bit grey, one strip) and a GIF (one frame over the whole screen).
std::string ClaimingPng(uint32_t s) {
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  Put(ihdr, 0, s, 4, true);
  Put(ihdr, 4, s, 4, true);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", Deflate(std::string(10, '\0')));
  PngChunk(png, "IEND", "");
  return png;
}

std::string ClaimingTiff(uint32_t s) {
  std::string tiff("II*\0", 4);
  Put(tiff, 4, 8, 4);
  const uint32_t tags[][3] = {{256, 4, s}, {257, 4, s}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                              {273, 4, 0}, {277, 3, 1}, {278, 4, s}, {279, 4, 16}};
  const size_t n = std::size(tags), dataAt = 8 + 2 + n * 12 + 4;
  Put(tiff, 8, n, 2);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 10 + i * 12;
    Put(tiff, at, tags[i][0], 2);
    Put(tiff, at + 2, tags[i][1], 2);
    Put(tiff, at + 4, 1, 4);
    Put(tiff, at + 8, tags[i][0] == 273 ? dataAt : tags[i][2], tags[i][1] == 3 ? 2 : 4);
  }
  Put(tiff, 10 + n * 12, 0, 4);
  return tiff + std::string(16, '\x7f');
}

std::string ClaimingGif(uint32_t s) {
  std::string gif = "GIF89a";
  Put(gif, 6, s, 2);
  Put(gif, 8, s, 2);
  gif += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff,", 10);  // two colours, then the frame
  Put(gif, gif.size(), 0, 4);
  Put(gif, gif.size(), s, 2);
  Put(gif, gif.size(), s, 2);
  return gif + std::string("\x00\x02\x02\x44\x01\x00;", 7);
}

// A 100 x 100 grey PNG whose one zlib stream goes on, after the rows, with `extraMiB`
// MiB of zeros: a block that deflates 1 MiB, repeated (a full flush makes each copy stand
// alone), so the file stays about a thousandth of what it inflates to.
std::string PngInflatingPastItsRows(size_t extraMiB) {
  std::string rows;
  for (int y = 0; y < 100; ++y) {
    rows += '\0';
    for (int x = 0; x < 100; ++x) rows += static_cast<char>(x + y);
  }
  z_stream z{};
  deflateInit(&z, 9);
  auto deflateSome = [&](const std::string& in, int flush) {
    std::string out(compressBound(in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string zeros(1u << 20, '\0');
  std::string stream = deflateSome(rows, Z_FULL_FLUSH);
  const std::string block = deflateSome(zeros, Z_FULL_FLUSH);
  deflateEnd(&z);
  for (size_t i = 0; i < extraMiB; ++i) stream += block;
  stream += std::string("\x03\x00", 2);  // an empty final block of fixed codes
  uLong adler = adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()));
  const uLong adlerZeros = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  for (size_t i = 0; i < extraMiB; ++i) adler = adler32_combine(adler, adlerZeros, static_cast<z_off_t>(zeros.size()));
  Put(stream, stream.size(), adler, 4, true);

  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  Put(ihdr, 0, 100, 4, true);
  Put(ihdr, 4, 100, 4, true);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", stream);
  PngChunk(png, "IEND", "");
  return png;
}

// A small progressive 4:4:4 JPEG from the reference encoder, its frame header then made
// to claim s x s, with an Exif orientation of 6 (turned a quarter).
std::string ClaimingTurnedProgressiveJpeg(const TempDir& tmp, uint32_t s) {
  std::string ppm = "P6\n16 16\n255\n";
  for (int i = 0; i < 256; ++i) ppm += {static_cast<char>(i), static_cast<char>(i * 3), static_cast<char>(i * 7)};
  WriteFile(tmp / "small.ppm", ppm);
  EXPECT_EQ(testsupport::Shell("cjpeg -progressive -sample 1x1 -outfile '" + (tmp / "small.jpg") + "' '" +
                               (tmp / "small.ppm") + "'"),
            0);
  std::string jpeg = testsupport::ReadFile(tmp / "small.jpg");
  const size_t sof = jpeg.find("\xFF\xC2");
  EXPECT_NE(sof, std::string::npos);
  if (sof == std::string::npos) return {};
  Put(jpeg, sof + 5, s, 2, true);
  Put(jpeg, sof + 7, s, 2, true);
  std::string exif = std::string("Exif\0\0II*\0", 10);
  Put(exif, exif.size(), 8, 4);
  Put(exif, exif.size(), 1, 2);
  Put(exif, exif.size(), 0x0112, 2);
  Put(exif, exif.size(), 3, 2);
  Put(exif, exif.size(), 1, 4);
  Put(exif, exif.size(), 6, 4);
  Put(exif, exif.size(), 0, 4);
  std::string app1 = "\xFF\xE1";
  Put(app1, 2, exif.size() + 2, 2, true);
  return jpeg.substr(0, 2) + app1 + exif + jpeg.substr(2);
}

}  // namespace

// A FIFO with no writer would block an ordinary open for ever; devices, sockets and
// folders are no pictures either. Each fails at once with the usual line, and the real
// picture after them is converted.
TEST(HostileInput, SpecialFilesFailWithoutBlocking) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tmp / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tmp / "folder.png").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = tmp / "socket.gif";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  WriteFile(tmp / "real.bmp", Bmp(40, 30));

  const std::vector<std::string> special = {tmp / "fifo", tmp / "fifo.jpg", tmp / "folder.png", sockPath,
                                            "/dev/zero", "/dev/null.bmp"};
  std::vector<std::string> paths = special;
  paths.push_back(tmp / "real.bmp");
  const WatchedRun r = Build(tmp, paths, kSmallBuildRss, 20);
  close(sock);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), special.size()) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_real.jpg")) << r.out;
}

// The bytes of a picture file are mapped, not copied: an 8 GiB file (sparse) that holds
// a 100 x 100 BMP costs what the BMP costs.
TEST(HostileInput, AHugeFileCostsOnlyWhatIsDecoded) {
  TempDir tmp;
  WriteFile(tmp / "huge.bmp", Bmp(100, 100));
  ASSERT_EQ(truncate((tmp / "huge.bmp").c_str(), off_t{8} << 30), 0);
  const WatchedRun r = Build(tmp, {tmp / "huge.bmp"}, kSmallBuildRss, 30);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), 0u) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_huge.jpg")) << r.out;
  EXPECT_LT(r.peakRssKb * 1024, static_cast<long>(kSmallBuildRss));
}

// Tiny files whose headers claim a picture just inside the default limit: the pixel
// buffer is committed only as rows arrive, so refusing them costs neither the claimed
// memory nor the time to clear it.
TEST(HostileInput, LyingHeadersCostNothing) {
  if (testsupport::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizers' pointer checks keep alive the (otherwise removed) empty loop over the "
                    "billions of samples the vector sizes, so the time measured there is theirs";
  const uint32_t side = SideJustUnderTheLimit();
  ASSERT_GT(side, 1000u);
  TempDir tmp;
  WriteFile(tmp / "claim.png", ClaimingPng(side));
  WriteFile(tmp / "claim.tif", ClaimingTiff(side));
  WriteFile(tmp / "claim.gif", ClaimingGif(side));
  for (const char* name : {"claim.png", "claim.tif", "claim.gif"}) {
    const WatchedRun r = Build(tmp, {tmp / name}, kSmallBuildRss, 20);
    ASSERT_EQ(r.stopped, "") << name << " (" << side << " x " << side << ")";
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Count(r.out, "...failed to open the file"), 1u) << name << ": " << r.out;
  }
}

// An 880-byte AVIF whose grid claims a canvas of 28262 x 25858 under an item of 800 x 600:
// refused before libheif allocates the canvas (2 GB with libheif 1.15 left alone), at the
// memory of any refusal (the watcher stops a run past 5 s); the reason is one line.
TEST(HostileInput, AGridClaimingAHugeCanvasCostsNothing) {
  TempDir tmp;
  const std::string grid = std::string(KELDORA_SOURCE_DIR) + "/tests/regressions/heif/grid-canvas-claims-2gb.avif";
  const WatchedRun r = Build(tmp, {grid}, 256 * kMiB, 5);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), 1u) << r.out;
  const size_t reason = r.out.find("HEIF: ");
  ASSERT_NE(reason, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(reason, r.out.find('\n', reason) - reason).find("(libheif error"), std::string::npos) << r.out;
  EXPECT_LT(r.peakRssKb * 1024, static_cast<long>(256 * kMiB));
}

// Reading stops at the picture's last row: 2 GiB of image data after it are not inflated.
TEST(HostileInput, ImageDataPastTheLastRowIsNotInflated) {
  TempDir tmp;
  const std::string png = PngInflatingPastItsRows(2048);
  ASSERT_LT(png.size(), 4 * kMiB);
  WriteFile(tmp / "long.png", png);
  const WatchedRun r = Build(tmp, {tmp / "long.png"}, kSmallBuildRss, 6);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), 0u) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_long.jpg")) << r.out;
}

// One line whose picture path is a single name of 32 MiB. No such file can be (a name has
// at most 255 bytes, a path 4,095), so the picture fails with the system's reason, and the
// page shows its cell all the same: the name in both links and under the picture. That is
// the name five times in the outputs, but the build holds it once, in the export's text.
TEST(HostileInput, ANameOfMegabytesIsHeldOnce) {
  TempDir tmp;
  const size_t size = 32 * kMiB;
  uint64_t exportBytes = 0;
  {
    // Made and let go before the build starts: until the exec, its process is a copy of
    // this one, and the watcher would count this memory as the build's.
    const std::string line = "\"" + tmp.path() + "/" + std::string(size, 'n') + ".jpg\",\"cap\"\n";
    WriteFile(tmp / "export.txt", line);
    exportBytes = line.size();
  }
  // Under the sanitizers, their shadow memory and their quarantine of freed blocks are not
  // the build's: there only the outputs are checked.
  const uint64_t ceiling = testsupport::kAddressSanitizer ? 4096 * kMiB : 3 * exportBytes;
  const WatchedRun r =
      testsupport::RunWatched({KELDORA_CLI, tmp / "export.txt", tmp / "out", "--jobs", "1"}, ceiling, 60);
  ASSERT_EQ(r.stopped, "");
  EXPECT_EQ(r.exitCode, 0);
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(static_cast<uint64_t>(r.peakRssKb) * 1024, ceiling);
  }

  const std::string name(size, 'n');
  // Reads `parts` one after the other off the front of `text`.
  const auto reads = [](std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
      if (!text.starts_with(part)) return false;
      text.remove_prefix(part.size());
    }
    return text.empty();
  };
  EXPECT_TRUE(reads(r.out, {"Converting ", name, "\n...failed to open the file\nkeldora-gallery: ", tmp.path(), "/",
                            name, ".jpg: File name too long\nCreating index.html\n"}))
      << r.out.size() << " bytes of output";
  const std::string page = testsupport::ReadFile(tmp / "out/index.html");
  const size_t cell = page.find("<TD>");
  ASSERT_NE(cell, std::string::npos);
  EXPECT_TRUE(reads(std::string_view(page).substr(cell),
                    {"<TD><CENTER><A HREF=\"", name, ".jpg\"><IMG BORDER=0 SRC=\"tmb_", name,
                     ".jpg\" WIDTH=240 HEIGHT=240><BR>\r\n", name, "</A></CENTER>\r\n<BR><I>cap</I>\r\n</TD>\r\n",
                     "<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n",
                     "</TR></TABLE></CENTER><HR><B>1 images</B></BODY></HTML>\r\n"}));
  EXPECT_EQ(testsupport::ListDir(tmp / "out"), std::vector<std::string>{"index.html"});
}

// An export that never ends fails to load at once; a pipe with a writer is read as before.
TEST(HostileInput, EndlessExportsFailAndPipesStillWork) {
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    TempDir tmp;
    const WatchedRun r = testsupport::RunWatched({KELDORA_CLI, device, tmp / "out"}, kSmallBuildRss, 10);
    ASSERT_EQ(r.stopped, "") << device;
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("Failed to load \"" + std::string(device) + "\""), std::string::npos) << r.out;
  }
  TempDir tmp;
  WriteFile(tmp / "real.bmp", Bmp(20, 10));
  ASSERT_EQ(mkfifo((tmp / "export").c_str(), 0600), 0);
  const int writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const std::string text = ExportOf({tmp / "real.bmp"});
    const int fd = open((tmp / "export").c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  const WatchedRun r = testsupport::RunWatched({KELDORA_CLI, tmp / "export", tmp / "out"}, kSmallBuildRss, 20);
  kill(writer, SIGKILL);  // in case the build never opened the FIFO
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_EQ(r.stopped, "") << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_real.jpg")) << r.out;
}

// A signal part-way through a build stops it with 128 + the signal's number and leaves
// no temporary file; every file under its final name is whole. What a build that died
// earlier left behind is gone too.
TEST(HostileInput, SignalsStopTheBuildAndLeaveNoTemporaryFiles) {
  TempDir pictures;
  std::vector<std::string> paths;
  // Enough pictures that the build is still running when the signal lands, however fast
  // the machine: hard links to one file cost no room.
  WriteFile(pictures / "p0.bmp", Bmp(600, 400));
  paths.push_back(pictures / "p0.bmp");
  for (int i = 1; i < 400; ++i) {
    paths.push_back(pictures / ("p" + std::to_string(i) + ".bmp"));
    ASSERT_EQ(link(paths.front().c_str(), paths.back().c_str()), 0) << paths.back();
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir tmp;
    ASSERT_EQ(mkdir((tmp / "out").c_str(), 0700), 0);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string stale = ".kgm-" + std::to_string(gone) + "-7.tmp";
    WriteFile(tmp / ("out/" + stale), "left by a killed build");
    WriteFile(tmp / "export.txt", ExportOf(paths));
    bool sent = false;
    const WatchedRun r = testsupport::RunWatched(
        {KELDORA_CLI, tmp / "export.txt", tmp / "out", "--jobs", "2"}, kSmallBuildRss, 60,
        [&](int pid, const std::string& out) {
          if (!sent && out.find("Converting p3\n") != std::string::npos) sent = kill(pid, sig) == 0;
        });
    ASSERT_TRUE(sent) << r.out;
    ASSERT_EQ(r.stopped, "") << r.out;
    EXPECT_EQ(r.signal, 0) << "killed by " << strsignal(sig) << " instead of exiting";
    EXPECT_EQ(r.exitCode, 128 + sig) << strsignal(sig) << "\n" << r.out;
    EXPECT_EQ(r.out.find("Creating index.html"), std::string::npos) << "the build went on after " << strsignal(sig);
    // The status lines written before the signal all reached the output, whole and in
    // order: the pictures start one after another, so their lines run from p0 without a gap.
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    int next = 0;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = r.out.substr(at, end - at);
      if (line == "...failed to open the file") continue;
      EXPECT_EQ(line, "Converting p" + std::to_string(next)) << r.out;
      ++next;
    }
    EXPECT_GE(next, 4) << r.out;
    for (const std::string& name : testsupport::ListDir(tmp / "out")) {
      EXPECT_FALSE(name.starts_with(".kgm-")) << name << " left after " << strsignal(sig);
      const std::string bytes = testsupport::ReadFile(tmp / ("out/" + name));
      EXPECT_TRUE(bytes.starts_with("\xFF\xD8") && bytes.ends_with("\xFF\xD9")) << name << " is not a whole JPEG";
    }
  }
}

// A progressive 4:4:4 JPEG, turned by its Exif orientation, that claims a picture whose
// 8-bytes-a-pixel size is just inside the limit: libjpeg's coefficients (6 bytes a pixel)
// and the upright copy (3) would pass it, so it is refused before anything is allocated.
TEST(HostileInput, JpegMemoryIsCountedBeforeItIsTaken) {
  const uint32_t side = std::min<uint32_t>(SideJustUnderTheLimit(), 65500);
  TempDir tmp;
  const std::string jpeg = ClaimingTurnedProgressiveJpeg(tmp, side);
  ASSERT_FALSE(jpeg.empty());
  if (9.0 * side * side <= static_cast<double>(keldora::ConversionContext::Default().maxBytes))
    GTEST_SKIP() << "this machine's memory fits even 9 bytes a pixel of the largest JPEG";
  WriteFile(tmp / "turned.jpg", jpeg);
  const WatchedRun r = Build(tmp, {tmp / "turned.jpg"}, kSmallBuildRss, 20);
  ASSERT_EQ(r.stopped, "") << side << " x " << side;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Count(r.out, "...failed to open the file"), 1u) << r.out;
}

namespace {

// A w x h JPEG of noise, so that its entropy-coded data spans many pages.
std::string NoiseJpeg(int w, int h) {
  keldora::JpegEncoder encoder(w, h, 90);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  uint32_t state = 12345;
  for (int y = 0; y < h; ++y) {
    for (uint8_t& b : row) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    encoder.WriteRow(row.data());
  }
  return std::string(encoder.Finish());
}

// Cuts every picture whose name holds "cut" to its first page, once it is open and
// before a byte of it is read: the read or the decode then meets the new end of the file.
void CutOnceOpen(const std::string& path) {
  if (path.find("cut") != std::string::npos && truncate(path.c_str(), 4096) != 0) _exit(90);
}

struct RecordingFrontEnd : keldora::BuildFrontEnd {
  std::string exportFile, outputDir, lines;
  std::string ExportFileText() override { return exportFile; }
  std::string OutputDirText() override { return outputDir; }
  void ClearStatus() override {}
  void AppendStatus(const std::string& line) override { lines += line + "\n"; }
  void ShowMessage(const std::string& text) override { lines += "message: " + text + "\n"; }
  void FocusExportFile() override {}
  void FocusOutputDir() override {}
};

}  // namespace

// A picture file shortened by another program while it is read or decoded is a failed
// picture; the build goes on to its end. Small files are read (the read comes up short);
// one of over 32 MB is mapped, and its pages past the new end raise a bus error when
// read. The build runs in a child, so a bus error fails the test instead of ending it.
TEST(HostileInput, APictureShortenedWhileDecodedIsAFailedPicture) {
  TempDir tmp;
  WriteFile(tmp / "cut-jpeg.jpg", NoiseJpeg(1600, 1200));
  WriteFile(tmp / "cut-bmp.bmp", Bmp(1600, 1200));
  WriteFile(tmp / "cut-big.bmp", Bmp(3400, 3400));
  WriteFile(tmp / "whole.bmp", Bmp(300, 200));
  WriteFile(tmp / "export.txt",
            ExportOf({tmp / "cut-jpeg.jpg", tmp / "cut-bmp.bmp", tmp / "cut-big.bmp", tmp / "whole.bmp"}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keldora::SetPictureOpenedHookForTesting(CutOnceOpen);
    RecordingFrontEnd ui;
    ui.exportFile = tmp / "export.txt";
    ui.outputDir = tmp / "out";
    keldora::EntryList entries;
    keldora::BuildOptions options;
    options.jobs = 2;
    keldora::GalleryBuild(ui, entries, options);
    WriteFile(tmp / "status.txt", ui.lines);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the build died of " << strsignal(WTERMSIG(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(tmp / "cut-jpeg.jpg"), 4096u) << "the hook did not cut the file";
  const std::string lines = testsupport::ReadFile(tmp / "status.txt");
  EXPECT_EQ(Count(lines, "...failed to open the file"), 3u) << lines;
  EXPECT_NE(lines.find("Creating index.html"), std::string::npos) << lines;
  for (const char* name :
       {"cut-jpeg.jpg", "tmb_cut-jpeg.jpg", "cut-bmp.jpg", "tmb_cut-bmp.jpg", "cut-big.jpg", "tmb_cut-big.jpg"})
    EXPECT_FALSE(testsupport::FileExists(tmp / (std::string("out/") + name))) << name;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/whole.jpg")) << lines;
  EXPECT_TRUE(testsupport::FileExists(tmp / "out/tmb_whole.jpg")) << lines;
}

// A bus error outside the pictures' mappings goes to the handler that was there before
// (here one of the test's own, which leaves with a code of its own).
TEST(HostileInput, OtherBusErrorsGoToTheEarlierHandler) {
  TempDir tmp;
  WriteFile(tmp / "picture.bmp", Bmp(3400, 3400));  // large enough to be mapped
  WriteFile(tmp / "other", std::string(3 * 4096, 'x'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction earlier {};
    earlier.sa_handler = [](int) { _exit(42); };
    sigemptyset(&earlier.sa_mask);
    sigaction(SIGBUS, &earlier, nullptr);
    const keldora::PictureFile picture = keldora::PictureFile::Open(tmp / "picture.bmp");  // installs ours on top
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    if (!(now.sa_flags & SA_SIGINFO)) _exit(94);
    const int fd = open((tmp / "other").c_str(), O_RDONLY);
    auto* p = static_cast<volatile const char*>(mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0));
    if (!picture.mapped() || p == MAP_FAILED || truncate((tmp / "other").c_str(), 0) != 0) _exit(91);
    const char c = p[2 * 4096];
    _exit(c == 'x' ? 92 : 93);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}
