// JPEG XL through libjxl. A JPEG recompressed losslessly (a jbrd box) is given back as
// the original JPEG's bytes, for the JPEG route to convert as that file; anything else
// is the first frame as libjxl renders it by default (frames coalesced, orientation
// applied). libjxl runs on the calling thread: with no parallel runner a conversion
// keeps to one core, so --jobs N stays within N.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/version.h>

#include <cstring>
#include <optional>
#include <string>

#include "pictures/ColourStep.h"
#include "pictures/IccProfile.h"
#include "pictures/MemoryBudget.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// libjxl 0.9 dropped the pixel-format argument of its colour-profile calls, which was
// ignored before: these call either form.
#if JPEGXL_NUMERIC_VERSION >= JPEGXL_COMPUTE_NUMERIC_VERSION(0, 9, 0)
#define KELDORA_JXL_FORMAT_ARG
#else
#define KELDORA_JXL_FORMAT_ARG nullptr,
#endif
bool EncodedProfile(const JxlDecoder* dec, JxlColorProfileTarget target, JxlColorEncoding* encoding) {
  return JxlDecoderGetColorAsEncodedProfile(dec, KELDORA_JXL_FORMAT_ARG target, encoding) == JXL_DEC_SUCCESS;
}
bool IccProfileSize(const JxlDecoder* dec, JxlColorProfileTarget target, size_t* size) {
  return JxlDecoderGetICCProfileSize(dec, KELDORA_JXL_FORMAT_ARG target, size) == JXL_DEC_SUCCESS;
}
bool IccProfileInto(const JxlDecoder* dec, JxlColorProfileTarget target, uint8_t* icc, size_t size) {
  return JxlDecoderGetColorAsICCProfile(dec, KELDORA_JXL_FORMAT_ARG target, icc, size) == JXL_DEC_SUCCESS;
}
#undef KELDORA_JXL_FORMAT_ARG

// What libjxl holds while it decodes a frame, beyond our picture, as an estimate: a
// float plane of every channel for the frame being decoded and one for the frame it is
// coalesced onto, with room for its working buffers.
constexpr uint64_t kLibraryBytesPerChannelPixel = 12;

// The first thing libjxl knows only in the middle of a file: how far it got.
std::string Stage(bool basicInfo, bool colour, bool frame) {
  return frame ? "in the first frame" : colour ? "after the colour encoding" : basicInfo ? "after the basic info"
                                                                                         : "in the header";
}

bool IsSrgb(const JxlColorEncoding& c) {
  return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
         c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

JxlColorEncoding Srgb(bool grey) {
  JxlColorEncoding c{};
  c.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  c.white_point = JXL_WHITE_POINT_D65;
  c.primaries = JXL_PRIMARIES_SRGB;
  c.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  c.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  return c;
}

// A PQ or HLG encoding as the one colour step takes it (JPEG XL's enums are H.273's code
// points, but for P3, whose white point is separate); none for an SDR one.
std::optional<ColourStep> HdrStepOf(const JxlColorEncoding& e) {
  if (e.transfer_function != JXL_TRANSFER_FUNCTION_PQ && e.transfer_function != JXL_TRANSFER_FUNCTION_HLG)
    return std::nullopt;
  CodedColour coded;
  coded.transfer = e.transfer_function;
  double wx = e.white_point_xy[0], wy = e.white_point_xy[1];
  if (e.white_point == JXL_WHITE_POINT_D65) wx = 0.3127, wy = 0.3290;
  else if (e.white_point == JXL_WHITE_POINT_DCI) wx = 0.314, wy = 0.351;
  switch (e.primaries) {
    case JXL_PRIMARIES_SRGB:
      coded.primaries = kPrimariesBt709;
      coded.chromaticities = Chromaticities{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, wx, wy};
      break;
    case JXL_PRIMARIES_2100:
      coded.primaries = kPrimariesBt2020;
      coded.chromaticities = Chromaticities{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, wx, wy};
      break;
    case JXL_PRIMARIES_P3:
      coded.primaries = e.white_point == JXL_WHITE_POINT_D65 ? 12 : 11;
      coded.chromaticities = Chromaticities{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, wx, wy};
      break;
    default:
      coded.primaries = 0;
      coded.description = "the file's own primaries";
      coded.chromaticities = Chromaticities{e.primaries_red_xy[0],   e.primaries_red_xy[1], e.primaries_green_xy[0],
                                            e.primaries_green_xy[1], e.primaries_blue_xy[0], e.primaries_blue_xy[1],
                                            wx,                      wy};
  }
  return StepForColour(coded);
}

// Where libjxl hands over the pixels of the first frame, a run of one row at a time.
struct PixelSink {
  Picture* picture;
  size_t channels;  // 1 to 4: grey or RGB, then alpha
  bool grey, alpha, wide;
};

void StorePixels(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
  const auto& sink = *static_cast<const PixelSink*>(opaque);
  Picture& picture = *sink.picture;
  if (y >= static_cast<size_t>(picture.height) || x > static_cast<size_t>(picture.width) ||
      count > static_cast<size_t>(picture.width) - x)
    return;  // outside the frame: libjxl does not do this
  uint16_t* dst = picture.Row(static_cast<int32_t>(y)) + x * 4;
  const auto* narrow = static_cast<const uint8_t*>(pixels);
  const auto* wide = static_cast<const uint16_t*>(pixels);
  const size_t colours = sink.grey ? 1 : 3;
  for (size_t i = 0; i < count; ++i, dst += 4) {
    const size_t at = i * sink.channels;
    uint16_t v[4];
    for (size_t c = 0; c < sink.channels; ++c) v[c] = sink.wide ? wide[at + c] : Widen8(narrow[at + c]);
    dst[0] = v[0];
    dst[1] = sink.grey ? v[0] : v[1];
    dst[2] = sink.grey ? v[0] : v[2];
    dst[3] = sink.alpha ? v[colours] : 65535;
  }
}

}  // namespace

std::string JxlLibrary() {
  const uint32_t v = JxlDecoderVersion();
  return "libjxl " + std::to_string(v / 1000000) + "." + std::to_string(v / 1000 % 1000) + "." +
         std::to_string(v % 1000);
}

bool CheckJxl(ByteSpan data) {
  static const uint8_t kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return (data.size() >= 2 && data[0] == 0xFF && data[1] == 0x0A) ||
         (data.size() >= 12 && std::memcmp(data.data(), kContainer, 12) == 0);
}

namespace {

// A file that holds a JPEG recompressed losslessly gives that JPEG's bytes to `jpeg`, and
// true; any other its first frame to `out`. Throws PictureError.
bool DecodeJxlOrJpeg(ByteSpan data, Picture& out, std::vector<uint8_t>& jpeg, const ConversionContext& limits) {
  const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  JxlDecoder* dec = decoder.get();
  if (!dec) Fail("libjxl could not make a decoder");
  const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE |
                     JXL_DEC_JPEG_RECONSTRUCTION;
  // Our pictures hold colours unassociated with alpha.
  if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS)
    Fail("libjxl refused the decoder's settings");
  // The input is left open although it is the whole file: a decoder whose closed input
  // runs out prints "missing input" on stderr and reports an error, where an open one asks
  // for more, which here means the file ends early.

  JxlBasicInfo info{};
  JxlPixelFormat format{};
  PixelSink sink{};
  Picture picture;
  std::optional<ColourStep> hdr;
  bool haveInfo = false, haveColour = false, inFrame = false, reconstructing = false;
  uint64_t width = 0, height = 0;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_ERROR:
        Fail("libjxl found the file damaged or unsupported " + Stage(haveInfo, haveColour, inFrame) + " (" +
             std::to_string(data.size()) + " bytes)");
      case JXL_DEC_NEED_MORE_INPUT:
        Fail("the file ends early, " + Stage(haveInfo, haveColour, inFrame) + " (" + std::to_string(data.size()) + " bytes)");
      case JXL_DEC_SUCCESS:
        Fail("the file holds no frame");
      case JXL_DEC_BASIC_INFO: {
        if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Fail("libjxl gave no basic info");
        haveInfo = true;
        // Orientations 5 to 8 turn the picture on its side.
        const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
        width = turned ? info.ysize : info.xsize;
        height = turned ? info.xsize : info.ysize;
        const uint64_t channels = info.num_color_channels + info.num_extra_channels;
        const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * (8 + channels * kLibraryBytesPerChannelPixel);
        if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || bytes > limits.maxBytes)
          Fail("picture of " + std::to_string(info.xsize) + " x " + std::to_string(info.ysize) + " with " +
               std::to_string(channels) + " channels too large for the memory limit");
        if (limits.ticket) limits.ticket->Charge(static_cast<uint64_t>(width * height * channels * kLibraryBytesPerChannelPixel));
        sink.grey = info.num_color_channels == 1;
        sink.alpha = info.alpha_bits > 0;
        sink.wide = info.bits_per_sample > 8 || info.exponent_bits_per_sample != 0;
        sink.channels = (sink.grey ? 1 : 3) + (sink.alpha ? 1 : 0);
        format = {static_cast<uint32_t>(sink.channels), sink.wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                  JXL_NATIVE_ENDIAN, 0};
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        haveColour = true;
        // A lossy (XYB) file may be rendered in any colour space: in the original's where
        // it is a described one, else in sRGB.
        if (!info.uses_original_profile) {
          JxlColorEncoding wanted{};
          if (!EncodedProfile(dec, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &wanted)) wanted = Srgb(sink.grey);
          if (JxlDecoderSetPreferredColorProfile(dec, &wanted) != JXL_DEC_SUCCESS)
            Fail("libjxl refused colour space " + std::to_string(wanted.color_space) + ", primaries " +
                 std::to_string(wanted.primaries) + ", transfer " + std::to_string(wanted.transfer_function));
        }
        // The pixels' own profile, unless it is plain sRGB (what a browser assumes anyway);
        // a PQ or HLG signal is tone-mapped once decoded, and carries its primaries' profile.
        JxlColorEncoding pixels{};
        const bool described = EncodedProfile(dec, JXL_COLOR_PROFILE_TARGET_DATA, &pixels);
        if (described) hdr = HdrStepOf(pixels);
        if (hdr) break;
        size_t size = 0;
        if ((!described || !IsSrgb(pixels)) &&
            IccProfileSize(dec, JXL_COLOR_PROFILE_TARGET_DATA, &size) &&
            size <= kMaxCarriedIccProfile) {
          std::vector<uint8_t> icc(size);
          if (IccProfileInto(dec, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size)) picture.iccProfile = CarriedIccProfile(icc);
        }
        break;
      }
      case JXL_DEC_JPEG_RECONSTRUCTION:
        reconstructing = true;
        jpeg.assign(std::max<size_t>(data.size() * 2, 1 << 16), 0);
        if (JxlDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != JXL_DEC_SUCCESS)
          Fail("libjxl refused the buffer for the JPEG");
        break;
      case JXL_DEC_JPEG_NEED_MORE_OUTPUT: {
        const size_t written = jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec);
        if (jpeg.size() > limits.maxBytes / 2)
          Fail("the JPEG it holds passes " + std::to_string(jpeg.size()) + " bytes");
        jpeg.resize(jpeg.size() * 2);
        if (JxlDecoderSetJPEGBuffer(dec, jpeg.data() + written, jpeg.size() - written) != JXL_DEC_SUCCESS)
          Fail("libjxl refused the buffer for the JPEG");
        break;
      }
      case JXL_DEC_FRAME: {
        inFrame = true;
        JxlFrameHeader frame{};
        if (JxlDecoderGetFrameHeader(dec, &frame) != JXL_DEC_SUCCESS) Fail("libjxl gave no frame header");
        // Coalesced frames are the picture's size; anything else would be a library fault.
        const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
        const uint64_t fw = turned ? frame.layer_info.ysize : frame.layer_info.xsize;
        const uint64_t fh = turned ? frame.layer_info.xsize : frame.layer_info.ysize;
        if (fw != width || fh != height)
          Fail("first frame of " + std::to_string(frame.layer_info.xsize) + " x " +
               std::to_string(frame.layer_info.ysize) + " in a picture of " + std::to_string(info.xsize) + " x " +
               std::to_string(info.ysize));
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        AllocatePicture(picture, static_cast<int64_t>(width), static_cast<int64_t>(height), limits);
        sink.picture = &picture;
        if (JxlDecoderSetImageOutCallback(dec, &format, StorePixels, &sink) != JXL_DEC_SUCCESS)
          Fail("libjxl refused " + std::to_string(format.num_channels) + " channels of type " +
               std::to_string(format.data_type));
        break;
      case JXL_DEC_FULL_IMAGE:
        // The first frame is complete; later frames of an animation are not decoded.
        if (reconstructing) {
          jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec));
          return true;
        }
        if (picture.pixels.empty()) Fail("libjxl delivered no pixels");
        if (hdr) ApplyColourStep(*hdr, picture);
        out = std::move(picture);
        return false;
      default:
        Fail("libjxl stopped with status " + std::to_string(status));
    }
  }
}

}  // namespace

OpenedPicture OpenJxl(const ReaderInput& input, const ConversionContext& limits) {
  std::vector<uint8_t> jpeg;
  Picture picture;
  if (!DecodeJxlOrJpeg(input.bytes, picture, jpeg, limits)) return OpenedWhole(std::move(picture));
  OpenedPicture opened = OpenInnerJpeg(InnerJpeg::Holding(std::move(jpeg), 0), limits);
  opened.route = "recompressed JPEG";
  return opened;
}

}  // namespace keldora
