// The video reader against ffmpeg's own view of the same clips: the poster is the frame
// ffmpeg shows at the expected time (testsrc2 draws a counter, so a neighbour differs), in
// the pixels ffmpeg's libswscale gives with the same flags; turns follow the display
// matrix as ffmpeg's own autorotation does; damaged and non-video files fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PictureSupport.h"
#include "VideoFixtures.h"
#include "pictures/HdrToneMap.h"
#include "pictures/MemoryBudget.h"
#include "pictures/Orientation.h"
#include "pictures/PictureFormats.h"
#include "pictures/PrimariesProfile.h"
#include "pictures/readers/Readers.h"

using keldora::Picture;
using keldora::PictureError;
using keldora::VideoPoster;
using videotest::Clips;

namespace {

constexpr const char* kSource = "-f lavfi -i testsrc2=size=128x96:rate=25";

Clips& Shared() {
  static Clips clips;
  return clips;
}

#define SKIP_WITHOUT_FFMPEG()                                                          \
  if (!testsupport::Installed(videotest::kFfmpeg)) {                                   \
    GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";                 \
  }

struct Row {
  const char* name;     // the clip's file name
  const char* encoder;  // the ffmpeg encoder it needs
  std::string args;     // after the source
  double poster;        // seconds into the clip ffmpeg shows the expected frame at
  bool deep;            // more than 8 bits: compared as RGB48
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"h264-420.mp4", "libx264", "-t 2 -c:v libx264 -pix_fmt yuv420p", 1.0, false},
      {"h264-422.mp4", "libx264", "-t 2 -c:v libx264 -pix_fmt yuv422p", 1.0, false},
      {"h264-444.mp4", "libx264", "-t 2 -c:v libx264 -pix_fmt yuv444p", 1.0, false},
      {"h264-10bit.mp4", "libx264", "-t 2 -c:v libx264 -pix_fmt yuv420p10le", 1.0, true},
      {"hevc-8bit.mp4", "libx265", "-t 2 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -tag:v hvc1", 1.0,
       false},
      {"hevc-10bit.mkv", "libx265", "-t 2 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le", 1.0, true},
      {"vp9.webm", "libvpx-vp9", "-t 2 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k", 1.0, false},
      {"av1.mkv", "libaom-av1", "-t 2 -c:v libaom-av1 -cpu-used 8 -b:v 200k", 1.0, false},
      {"mpeg4.avi", "mpeg4", "-t 2 -c:v mpeg4 -q:v 4", 1.0, false},
      // Full range: the JPEG formats.
      {"mjpeg.avi", "mjpeg", "-t 2 -c:v mjpeg -pix_fmt yuvj422p -q:v 4", 1.0, false},
      {"mpeg2.mpg", "mpeg2video", "-t 2 -c:v mpeg2video -q:v 4 -f mpeg", 1.0, false},
      {"mpeg2.mts", "mpeg2video", "-t 2 -c:v mpeg2video -q:v 4 -f mpegts", 1.0, false},
      {"mpeg2.m2ts", "mpeg2video", "-t 2 -c:v mpeg2video -q:v 4 -f mpegts -mpegts_m2ts_mode 1", 1.0, false},
      {"wmv2.wmv", "wmv2", "-t 2 -c:v wmv2 -q:v 4", 1.0, false},
      {"h263.3gp", "h263", "-t 2 -c:v h263 -q:v 4", 1.0, false},
      {"long.mp4", "libx264", "-t 5 -c:v libx264 -pix_fmt yuv420p", 1.0, false},
      {"short.mp4", "libx264", "-t 0.4 -c:v libx264 -pix_fmt yuv420p", 0.2, false},
      {"short.mkv", "libx264", "-t 0.4 -c:v libx264 -pix_fmt yuv420p", 0.2, false},
      // Matroska written live to a pipe has no duration (without -live, ffmpeg still writes
      // the one it was given): the first frame.
      {"unknown-length.mkv", "libx264",
       std::string(videotest::kFfmpeg) + " -v error " + kSource + " -t 2 -c:v libx264 -f matroska -live 1 - > %o", 0.0, false},
      // A thousand frames are decoded at most: at 2,000 a second, the 1,000th comes before 1 s.
      {"many-frames.mp4", "mpeg4",
       std::string(videotest::kFfmpeg) + " -v error -f lavfi -i testsrc2=size=128x96:rate=2000 -t 2 -c:v mpeg4 %o", 0.49949,
       false},
      // Colour tags: the converter's input as tagged (ApplyVideoColour is held to HEIF below).
      // The frames carry them, as ffmpeg 7 takes the encoder's from its frames.
      {"p3.mp4", "libx264",
       "-t 2 -vf setparams=color_primaries=smpte432:color_trc=bt709:colorspace=bt709 -c:v libx264 -pix_fmt yuv420p",
       1.0, false},
      {"pq.mkv", "libx265",
       "-t 2 -vf setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc -c:v libx265 "
       "-x265-params log-level=none -pix_fmt yuv420p10le",
       1.0, true},
      {"hlg.mkv", "libx265",
       "-t 2 -vf setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc -c:v libx265 "
       "-x265-params log-level=none -pix_fmt yuv420p10le",
       1.0, true},
  };
  return rows;
}

// The file of a row, or empty with the reason when its encoder is missing.
std::string ClipOf(const Row& r, std::string& skip) {
  if (!videotest::HasEncoder(r.encoder)) {
    skip = std::string("this ffmpeg has no ") + r.encoder + " encoder";
    return "";
  }
  const bool own = r.args.rfind(videotest::kFfmpeg, 0) == 0;
  return Shared().Make(r.name, own ? r.args : std::string(kSource) + " " + r.args);
}

class VideoClips : public ::testing::TestWithParam<Row> {};

TEST_P(VideoClips, PosterIsTheFrameFfmpegShowsInItsPixels) {
  SKIP_WITHOUT_FFMPEG();
  const Row& r = GetParam();
  std::string skip;
  const std::string clip = ClipOf(r, skip);
  if (clip.empty()) {
    GTEST_SKIP() << skip;
  }
  const VideoPoster poster = videotest::Poster(clip);
  EXPECT_EQ(128, poster.picture.width);
  EXPECT_EQ(96, poster.picture.height);
  EXPECT_EQ(1, poster.orientation);
  const std::string ours = videotest::Raw(poster.picture, r.deep);
  EXPECT_TRUE(ours == videotest::Reference(clip, r.poster, r.deep)) << "not ffmpeg's frame at " << r.poster << " s";
  if (r.poster > 0) {
    EXPECT_FALSE(ours == videotest::Reference(clip, 0, r.deep)) << "the first frame, not a later one";
  }
  for (size_t i = 3; i < poster.picture.pixels.size(); i += 4) ASSERT_EQ(65535, poster.picture.pixels[i]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoClips, ::testing::ValuesIn(Rows()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(VideoColour, TagsComeFromTheStream) {
  SKIP_WITHOUT_FFMPEG();
  struct Case {
    const char* name;
    keldora::VideoColour colour;
  } cases[] = {
      {"p3.mp4", {AVCOL_PRI_SMPTE432, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}},
      {"pq.mkv", {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG}},
      {"hlg.mkv", {AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG}},
      {"mjpeg.avi", {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Row* row = nullptr;
    for (const Row& r : Rows())
      if (std::string(r.name) == c.name) row = &r;
    std::string skip;
    const std::string clip = ClipOf(*row, skip);
    if (clip.empty()) continue;
    const keldora::VideoColour got = videotest::Poster(clip).colour;
    EXPECT_EQ(c.colour.primaries, got.primaries);
    EXPECT_EQ(c.colour.transfer, got.transfer);
    EXPECT_EQ(c.colour.matrix, got.matrix);
    EXPECT_EQ(c.colour.range, got.range);
  }
}

// An untagged frame of 720 lines or more is BT.709, below BT.601: the same coded pixels
// retagged (h264_metadata rewrites only the stream's colour description) convert alike.
TEST(VideoColour, UntaggedMatrixFollowsTheHeight) {
  SKIP_WITHOUT_FFMPEG();
  if (!videotest::HasEncoder("libx264")) {
    GTEST_SKIP() << "this ffmpeg has no libx264 encoder";
  }
  Clips clips;
  for (int height : {720, 718}) {
    SCOPED_TRACE(height);
    const std::string h = std::to_string(height);
    const std::string base = clips.Make(h + ".mp4", std::string("-f lavfi -i testsrc2=size=160x") + h +
                                                        ":rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p");
    auto tagged = [&](int matrix) {
      return videotest::Raw(videotest::Poster(clips.Make(h + "-" + std::to_string(matrix) + ".mp4",
                                                         "-i '" + base + "' -c copy -bsf:v h264_metadata=matrix_coefficients=" +
                                                             std::to_string(matrix)))
                                .picture,
                            false);
    };
    const std::string untagged = videotest::Raw(videotest::Poster(base).picture, false);
    const std::string bt709 = tagged(1), bt601 = tagged(6);
    EXPECT_NE(bt709, bt601);
    EXPECT_EQ(height >= 720 ? bt709 : bt601, untagged);
  }
}

// The profile ApplyVideoColour gives is the one HEIF pictures of the same primaries and
// transfer get from the HEIF reader (avifenc's --cicp), or none; PQ and HLG pixels are
// tone-mapped with the primaries' weights.
TEST(VideoColour, ProfilesAndToneMappingAsHeif) {
  if (!testsupport::Installed("/usr/bin/avifenc") || testsupport::ConvertTool().empty())
    GTEST_SKIP() << "avifenc or ImageMagick is not installed (libavif-bin, imagemagick)";
  testsupport::TempDir dir;
  ASSERT_EQ(0, testsupport::Shell(testsupport::ConvertTool() + " -size 16x16 gradient:red-blue -depth 16 '" +
                                  (dir / "g.png") + "'"));
  auto heifProfile = [&](int primaries, int transfer) {
    const std::string cicp = std::to_string(primaries) + "/" + std::to_string(transfer) + "/9";
    const std::string out = dir / (cicp.substr(0, cicp.find('/')) + "-" + std::to_string(transfer) + ".avif");
    EXPECT_EQ(0, testsupport::Shell("/usr/bin/avifenc -s 10 -d 10 --cicp " + cicp + " '" + (dir / "g.png") + "' '" + out +
                                    "' >/dev/null 2>&1"));
    return testsupport::Decode(testsupport::ReadFile(out), keldora::OpenHeif).iccProfile;
  };
  struct Case {
    int primaries, transfer;
    bool profile;  // one is carried
  } cases[] = {
      {AVCOL_PRI_BT709, AVCOL_TRC_BT709, false},      {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_BT709, false},
      {AVCOL_PRI_BT470BG, AVCOL_TRC_BT709, false},    {AVCOL_PRI_SMPTE170M, AVCOL_TRC_BT709, false},
      {AVCOL_PRI_BT470M, AVCOL_TRC_BT709, false},     {AVCOL_PRI_SMPTE432, AVCOL_TRC_BT709, true},
      {AVCOL_PRI_SMPTE431, AVCOL_TRC_IEC61966_2_1, true}, {AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, true},
      {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, true},  {AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_SMPTE2084, true},
      {AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, true}, {AVCOL_PRI_BT709, AVCOL_TRC_ARIB_STD_B67, false},
      {AVCOL_PRI_RESERVED, AVCOL_TRC_BT709, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.primaries) + "/" + std::to_string(c.transfer));
    VideoPoster poster;
    keldora::AllocatePicture(poster.picture, 4, 1, keldora::ConversionContext::Default());
    const uint16_t bright[4][3] = {{65535, 65535, 65535}, {60000, 20000, 5000}, {30000, 30000, 30000}, {0, 0, 0}};
    for (int x = 0; x < 4; ++x)
      for (int ch = 0; ch < 4; ++ch) poster.picture.pixels[x * 4 + ch] = ch < 3 ? bright[x][ch] : 65535;
    Picture before = poster.picture;
    poster.colour = {c.primaries, c.transfer, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
    keldora::ApplyVideoColour(poster);
    const bool hdr = c.transfer == AVCOL_TRC_SMPTE2084 || c.transfer == AVCOL_TRC_ARIB_STD_B67;
    if (hdr) {
      // HEIF's weights: BT.2020's for unspecified primaries, else the primaries' own.
      const keldora::Chromaticities bt2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
      const keldora::Chromaticities bt709{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
      keldora::ToneMapToSdr(before,
                            c.transfer == AVCOL_TRC_SMPTE2084 ? keldora::HdrTransfer::kPq : keldora::HdrTransfer::kHlg,
                            keldora::LuminanceWeights(c.primaries == AVCOL_PRI_BT709 ? bt709 : bt2020));
    }
    EXPECT_TRUE(poster.picture.pixels == std::vector<uint16_t>(before.pixels.begin(), before.pixels.end()));
    if (!c.profile) {
      EXPECT_TRUE(poster.picture.iccProfile.empty());
      continue;
    }
    const std::vector<uint8_t> heif = heifProfile(c.primaries, c.transfer);
    ASSERT_FALSE(heif.empty());
    EXPECT_TRUE(heif == poster.picture.iccProfile) << "not the profile the HEIF reader gives";
  }
}

// Turns follow the display matrix as ffmpeg's own autorotation shows the clip: a 4:4:4
// clip, so that turning before or after the conversion gives the same pixels.
TEST(VideoOrientation, DisplayMatrixTurnsAsFfmpegShowsIt) {
  SKIP_WITHOUT_FFMPEG();
  if (!videotest::HasEncoder("libx264")) {
    GTEST_SKIP() << "this ffmpeg has no libx264 encoder";
  }
  Clips clips;
  const std::string base =
      clips.Make("base.mp4", std::string(kSource) + " -t 0.4 -c:v libx264 -pix_fmt yuv444p -qp 0");
  struct Case {
    int clockwise;  // degrees the picture is turned to be shown
    bool hflip;
    int orientation;
  } cases[] = {{0, false, 1}, {90, false, 6}, {180, false, 3}, {270, false, 8},
               {0, true, 2},  {90, true, 5},  {180, true, 4},  {270, true, 7}};
  const bool cliFlips = LIBAVFORMAT_VERSION_MAJOR >= 61;  // ffmpeg 5.1's autorotation ignores mirroring
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clockwise) + (c.hflip ? " mirrored" : ""));
    const std::string name = std::to_string(c.clockwise) + (c.hflip ? "m" : "") + ".mp4";
    std::string clip;
    if (c.hflip || c.clockwise == 0) {
      clip = clips.Path(name);
      videotest::WriteWithDisplayMatrix(base, clip, c.clockwise, c.hflip);
    } else if (LIBAVFORMAT_VERSION_MAJOR >= 61) {
      // ffmpeg 7's own option, in degrees counter-clockwise.
      clip = clips.Make(name, "-display_rotation " + std::to_string(-c.clockwise) + " -i '" + base + "' -c copy");
    } else {
      // ffmpeg 5.1 makes its rotate tag a matrix it shows turned that far counter-clockwise.
      clip = clips.Make(name, "-i '" + base + "' -c copy -metadata:s:v:0 rotate=" + std::to_string((360 - c.clockwise) % 360));
    }
    VideoPoster poster = videotest::Poster(clip);
    EXPECT_EQ(c.orientation, poster.orientation);
    EXPECT_EQ(128, poster.picture.width);  // as stored
    if (c.hflip && !cliFlips) continue;
    keldora::ApplyOrientation(poster.picture, poster.orientation, keldora::ConversionContext::Default());
    EXPECT_TRUE(videotest::Raw(poster.picture, false) == videotest::Reference(clip, 0.2, false, true))
        << "turned otherwise than ffmpeg shows it";
  }
}

TEST(VideoOrientation, MatrixValues) {
  struct Case {
    double clockwise;  // av_display_rotation_set's sense
    bool hflip;
    int orientation;
  } cases[] = {{0, false, 1},  {90, false, 6}, {180, false, 3}, {270, false, 8}, {-90, false, 8}, {88, false, 6},
               {46, false, 6}, {44, false, 1}, {0, true, 2},    {90, true, 5},   {270, true, 7}};
  for (const Case& c : cases) {
    int32_t m[9];
    av_display_rotation_set(m, c.clockwise);
    av_display_matrix_flip(m, c.hflip, 0);
    EXPECT_EQ(c.orientation, keldora::OrientationOfDisplayMatrix(m)) << c.clockwise << (c.hflip ? " mirrored" : "");
  }
  const int32_t degenerate[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1 << 30};
  EXPECT_EQ(1, keldora::OrientationOfDisplayMatrix(degenerate));
}

TEST(VideoRefusals, NonVideosFailWithAReason) {
  SKIP_WITHOUT_FFMPEG();
  Clips clips;
  const std::string good = clips.Make("good.mp4", std::string(kSource) + " -t 1 -c:v mpeg4");
  const std::string whole = testsupport::ReadFile(good);
  testsupport::WriteFile(clips.Path("cut.mp4"), whole.substr(0, whole.size() / 2));
  testsupport::WriteFile(clips.Path("empty.mp4"), "");
  const std::string jpeg = clips.Make("still.jpg", std::string(kSource) + " -frames:v 1");
  testsupport::WriteFile(clips.Path("still.mp4"), testsupport::ReadFile(jpeg));
  clips.Make("audio.mp4", "-f lavfi -i sine=duration=1 -c:a aac");
  // Cover art alone: a picture stream marked as attached, beside the sound.
  clips.Make("cover.mp4", "-f lavfi -i sine=duration=1 -i '" + jpeg +
                              "' -map 0 -map 1 -c:a aac -c:v copy -disposition:v:0 attached_pic");
  // A playlist naming a clip beside it: nothing outside the file is opened.
  testsupport::WriteFile(clips.Path("list.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n" + good +
                                                     "\n#EXT-X-ENDLIST\n");
  testsupport::WriteFile(clips.Path("concat.mp4"), "ffconcat version 1.0\nfile '" + good + "'\n");
  struct Case {
    const char* name;
    const char* reason;  // the start of the reason
  } cases[] = {
      {"cut.mp4", "reading the container: "}, {"empty.mp4", "reading the container: "},
      {"still.mp4", "a still picture (jpeg_pipe), not a video"}, {"audio.mp4", "no video stream"},
      {"cover.mp4", "no video stream"},      {"list.mp4", ""},
      {"concat.mp4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      videotest::Poster(clips.Path(c.name));
      ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
      const std::string why = e.what();
      EXPECT_EQ(0u, why.rfind(c.reason, 0)) << why;
      EXPECT_EQ(std::string::npos, why.find('\n')) << why;
    }
  }
  // A clip with cover art beside its video shows the video.
  const std::string both = clips.Make("both.mp4", "-i '" + good + "' -i '" + jpeg +
                                                      "' -map 1 -map 0 -c copy -disposition:v:0 attached_pic");
  EXPECT_EQ(videotest::Raw(videotest::Poster(good).picture, false),
            videotest::Raw(videotest::Poster(both).picture, false));
}

// A clip cut short before its poster's time gives the last frame it still holds.
TEST(VideoInput, ACutClipGivesItsLastWholeFrame) {
  SKIP_WITHOUT_FFMPEG();
  Clips clips;
  const std::string whole = testsupport::ReadFile(clips.Make("whole.mkv", std::string(kSource) + " -t 4 -c:v mpeg4 -q:v 4"));
  testsupport::WriteFile(clips.Path("cut.mkv"), whole.substr(0, whole.size() / 8));
  const VideoPoster poster = videotest::Poster(clips.Path("cut.mkv"));
  // Every frame ffmpeg decodes from the cut file; the poster is the last.
  testsupport::TempDir dir;
  ASSERT_EQ(0, testsupport::Shell(std::string(videotest::kFfmpeg) + " -v quiet -y -i '" + clips.Path("cut.mkv") +
                                  "' -sws_flags bicubic+accurate_rnd+bitexact+full_chroma_int+full_chroma_inp"
                                  " -pix_fmt rgb24 -f rawvideo '" + (dir / "all.raw") + "' </dev/null"));
  const std::string frames = testsupport::ReadFile(dir / "all.raw");
  const size_t frame = 128 * 96 * 3;
  ASSERT_GE(frames.size(), 2 * frame);
  ASSERT_LT(frames.size(), 25 * frame) << "the cut left the poster's frame in";
  EXPECT_TRUE(videotest::Raw(poster.picture, false) == frames.substr(frames.size() - frame));
}

TEST(VideoRefusals, PipesAreRefused) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  keldora::FileDescriptor r(p[0]), w(p[1]);
  EXPECT_THROW(keldora::DecodeVideoPoster(r.fd, keldora::ConversionContext::Default()), PictureError);
}

TEST(VideoInput, FileAndBytesAgreeAndTheDescriptorStaysPut) {
  SKIP_WITHOUT_FFMPEG();
  const std::string clip = Shared().Make("mpeg2.mpg", std::string(kSource) + " " + Rows()[10].args);
  keldora::FileDescriptor fd(::open(clip.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.fd, 0);
  ASSERT_EQ(7, lseek(fd.fd, 7, SEEK_SET));
  const VideoPoster fromFile = keldora::DecodeVideoPoster(fd.fd, keldora::ConversionContext::Default());
  EXPECT_EQ(7, lseek(fd.fd, 0, SEEK_CUR));
  const std::string bytes = testsupport::ReadFile(clip);
  const VideoPoster fromBytes = keldora::DecodeVideoPosterFromBytes(
      keldora::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), keldora::ConversionContext::Default());
  EXPECT_TRUE(fromFile.picture.pixels == std::vector<uint16_t>(fromBytes.picture.pixels.begin(), fromBytes.picture.pixels.end()));
}

// The limit is held before decoding, from the stream's declared size.
TEST(VideoLimits, RefusedBeforeDecoding) {
  SKIP_WITHOUT_FFMPEG();
  Clips clips;
  const std::string clip =
      clips.Make("big.mkv", "-f lavfi -i color=size=1920x1080:rate=25 -t 0.2 -c:v mpeg4 -q:v 31");
  const uint64_t picture = uint64_t{1920} * 1080 * 8;
  try {
    videotest::Poster(clip, keldora::ConversionContext{picture * 2});
    ADD_FAILURE() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_EQ(0u, std::string(e.what()).rfind("1920 x 1080 pixels need ", 0)) << e.what();
  }
  keldora::MemoryBudget budget(uint64_t{1} << 40);
  keldora::MemoryTicket ticket(&budget);
  keldora::ConversionContext limits{uint64_t{1} << 30};
  limits.ticket = &ticket;
  EXPECT_EQ(1920, videotest::Poster(clip, limits).picture.width);
  EXPECT_GT(ticket.Held(), picture);  // the decoder's share is charged beside the picture
}

TEST(VideoLibrary, VersionNamesTheLoadedLibraries) {
  const std::string v = keldora::VideoLibraryVersion();
  EXPECT_EQ(0u, v.find("libavformat " + std::to_string(AV_VERSION_MAJOR(avformat_version())) + "."));
  for (const char* lib : {", libavcodec ", ", libswscale ", ", libavutil "}) EXPECT_NE(std::string::npos, v.find(lib));
}

}  // namespace
