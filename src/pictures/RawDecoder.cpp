#include "pictures/RawDecoder.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

#include "pictures/MemoryBudget.h"
#include "pictures/readers/Readers.h"

// LibRaw's own error handlers print to standard error. 0.21 has no memory-error handler
// left to turn off: it throws instead.
#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 21, 0)
constexpr unsigned kQuietOptions = LIBRAW_OPTIONS_NO_DATAERR_CALLBACK;
#else
constexpr unsigned kQuietOptions = LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK;
#endif

// LibRaw's parallel loops run on the GNU OpenMP runtime it was built with; how many
// threads they use is set per calling thread.
extern "C" void omp_set_num_threads(int);

namespace keldora {

namespace {

// LibRaw's AHD works on 512 x 512 tiles, 26 bytes a pixel, one tile per thread.
constexpr uint64_t kAhdTileBytes = 26ull * 512 * 512;

// LibRaw reads `bytes` next: where they are a file mapped as LibRaw reaches it, their
// pages are mapped in one go, which costs a fraction of a fault for each.
void MapAhead(ByteSpan bytes) {
  if (bytes.empty()) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(bytes.data()) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(bytes.data() + bytes.size());
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

}  // namespace

std::string RawLibrary() { return std::string("LibRaw ") + libraw_version(); }

int OrientationOfRawFlip(int flip) {
  // Bit 2 swaps the sides, bits 0 and 1 mirror: 0 -> 1, 3 -> 3, 5 -> 8, 6 -> 6,
  // and the mirrored ones 1 -> 2, 2 -> 4, 4 -> 5, 7 -> 7.
  static constexpr int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kExif[flip] : 1;
}

struct RawDecoder::Handle {
  libraw_data_t* raw = libraw_init(kQuietOptions);
  ~Handle() {
    if (raw) libraw_close(raw);
  }
};

RawDecoder::RawDecoder(ByteSpan data) : data_(data), handle_(std::make_unique<Handle>()) {
  libraw_data_t* const raw = handle_->raw;
  if (!raw) throw PictureError("out of memory for its handle");
  libraw_set_dataerror_handler(
      raw,
      [](void* self, const char*, const int offset) {
        auto* decoder = static_cast<RawDecoder*>(self);
        if (decoder->dataErrors_++ == 0) decoder->firstErrorAt_ = offset;
      },
      this);
  if (data.empty()) throw PictureError("empty file");
  // The buffer is only ever read.
  const int e = libraw_open_buffer(raw, const_cast<uint8_t*>(data.data()), data.size());
  if (e != LIBRAW_SUCCESS) Refuse("open", e);
  CheckData("open");
  const libraw_image_sizes_t& s = raw->sizes;
  if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0)
    throw PictureError("no picture size: " + std::to_string(s.width) + " x " + std::to_string(s.height));
}

RawDecoder::~RawDecoder() = default;

void RawDecoder::Refuse(const char* step, int code) const {
  // LibRaw reports reads past the end of its data as input errors.
  const char* why = code == LIBRAW_IO_ERROR ? ", its data cut short or missing" : "";
  std::string reason =
      std::string(step) + ": " + libraw_strerror(code) + " (" + std::to_string(code) + ")" + why;
  if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw RawOutOfMemory(reason);
  throw PictureError(reason);
}

void RawDecoder::CheckData(const char* step) const {
  if (dataErrors_)
    throw PictureError(std::string(step) + ": data cut short or damaged near byte " +
                       std::to_string(firstErrorAt_) + (firstErrorAt_ < 0 ? " (at the end of the file)" : ""));
}

int RawDecoder::Orientation() const { return OrientationOfRawFlip(handle_->raw->sizes.flip); }

// LibRaw stretches pictures of non-square pixels to square ones.
int64_t RawDecoder::Width() const {
  const libraw_image_sizes_t& s = handle_->raw->sizes;
  return s.pixel_aspect > 1.0 && std::isfinite(s.pixel_aspect)
             ? static_cast<int64_t>(std::min(s.width * s.pixel_aspect + 0.5, 1e9))
             : s.width;
}

int64_t RawDecoder::Height() const {
  const libraw_image_sizes_t& s = handle_->raw->sizes;
  return s.pixel_aspect < 1.0 && s.pixel_aspect > 0.0 ? static_cast<int64_t>(std::min(s.height / s.pixel_aspect + 0.5, 1e9))
                                                      : s.height;
}

// LibRaw 0.20 keeps a preview's format in protected members until unpack_thumb runs;
// 0.21 and later tell it in their internal data.
#if LIBRAW_VERSION < LIBRAW_MAKE_VERSION(0, 21, 0)
struct PreviewFormatPeek : LibRaw {
  static bool IsBitmap(const LibRaw& lib) {
    if (lib.*(&PreviewFormatPeek::thumb_load_raw)) return true;  // Kodak's own previews
    const auto writer = lib.*(&PreviewFormatPeek::write_thumb);
    return writer == &PreviewFormatPeek::layer_thumb || writer == &PreviewFormatPeek::rollei_thumb ||
           writer == &PreviewFormatPeek::ppm_thumb || writer == &PreviewFormatPeek::ppm16_thumb;
  }
};
#endif

bool RawDecoder::PreviewIsBitmap() const {
  auto* lib = static_cast<LibRaw*>(handle_->raw->parent_class);
#if LIBRAW_VERSION < LIBRAW_MAKE_VERSION(0, 21, 0)
  return PreviewFormatPeek::IsBitmap(*lib);
#else
  switch (lib->get_internal_data_pointer()->unpacker_data.thumb_format) {
    case LIBRAW_INTERNAL_THUMBNAIL_KODAK_THUMB:
    case LIBRAW_INTERNAL_THUMBNAIL_KODAK_YCBCR:
    case LIBRAW_INTERNAL_THUMBNAIL_KODAK_RGB:
    case LIBRAW_INTERNAL_THUMBNAIL_LAYER:
    case LIBRAW_INTERNAL_THUMBNAIL_ROLLEI:
    case LIBRAW_INTERNAL_THUMBNAIL_PPM:
    case LIBRAW_INTERNAL_THUMBNAIL_PPM16:
      return true;
    default:
      return false;
  }
#endif
}

uint64_t RawDecoder::SensorPixels() const {
  const libraw_image_sizes_t& s = handle_->raw->sizes;
  return uint64_t{s.raw_width} * s.raw_height;
}

ByteSpan RawDecoder::TakePreview(const ChargeMemory& charge) {
  libraw_thumbnail_t& t = handle_->raw->thumbnail;
  // LibRaw reads a preview that runs a little past the end of the file, with what is
  // missing left as it was: a preview cut short is damage.
  auto* lib = static_cast<LibRaw*>(handle_->raw->parent_class);
  const int64_t at = lib->get_internal_data_pointer()->internal_data.toffset;
  if (t.tlength > 0 && (at < 0 || static_cast<uint64_t>(at) > data_.size() || t.tlength > data_.size() - at))
    throw PictureError("the preview's " + std::to_string(t.tlength) + " bytes at " + std::to_string(at) +
                       " run past the end of the file at " + std::to_string(data_.size()));
  // Only a camera JPEG is ever shown, so LibRaw's readers of bitmap previews need not run,
  // and their sizes are the file's word alone: 0.20 reads a planar preview's colours times
  // its stored length into a buffer of width x height x colours, which for a three-colour
  // preview is a third of that.
  if (PreviewIsBitmap()) return {};
  charge(2ull * t.tlength);  // LibRaw's copy and ours
  const libraw_image_sizes_t& s = handle_->raw->sizes;
  const bool bigEnough = t.twidth > 0 && t.theight > 0 && 2 * t.twidth >= s.width && 2 * t.theight >= s.height;
  if (t.tlength > 0) MapAhead(data_.subspan(static_cast<size_t>(at), t.tlength));
  const int e = libraw_unpack_thumb(handle_->raw);
  // LibRaw 0.21 drops a preview whose data lie outside the file, where 0.20 fails reading
  // it: a preview declared big enough to be shown but gone is damage either way.
  if (e == LIBRAW_NO_THUMBNAIL && bigEnough)
    throw PictureError("the preview of " + std::to_string(t.twidth) + " x " + std::to_string(t.theight) +
                       " the file declares has no data");
  if (e == LIBRAW_NO_THUMBNAIL || e == LIBRAW_UNSUPPORTED_THUMBNAIL) return {};
  if (e != LIBRAW_SUCCESS) Refuse("preview", e);
  CheckData("preview");
  if (t.tformat != LIBRAW_THUMBNAIL_JPEG || !t.thumb || !bigEnough) return {};
  return {reinterpret_cast<const uint8_t*>(t.thumb), t.tlength};
}

uint64_t RawDecoder::DevelopmentBytes() const {
  const libraw_image_sizes_t& s = handle_->raw->sizes;
  const libraw_iparams_t& p = handle_->raw->idata;
  // Bayer and other one-sample sensors keep 2 bytes a sensor pixel, the rest up to four samples.
  const uint64_t raw = uint64_t{s.raw_width} * s.raw_height * (p.filters || p.colors == 1 ? 2 : 8);
  const uint64_t image = uint64_t{s.iwidth} * s.iheight * 8;  // four 16-bit samples a pixel
  const uint64_t out = static_cast<uint64_t>(Width()) * static_cast<uint64_t>(Height());
  const uint64_t stretched = out != uint64_t{s.width} * s.height ? out * 8 : 0;
  // Then the 16-bit RGB image LibRaw hands over, and our picture made from it.
  return raw + image + stretched + kAhdTileBytes + out * 6 + out * 8;
}

DevelopedSize RawDecoder::Develop(uint64_t maxBytes, unsigned threads, const ChargeMemory& charge,
                                  const std::function<uint16_t*(const DevelopedSize&)>& into) {
  const uint64_t bytes = DevelopmentBytes();
  if (bytes > maxBytes)
    throw PictureError("a development of " + std::to_string(Width()) + " x " + std::to_string(Height()) +
                       " needs " + std::to_string(bytes) + " bytes, over the limit of " + std::to_string(maxBytes));
  threads = std::max(1u, threads);
  // The picture itself is charged when it is made.
  const uint64_t ours = static_cast<uint64_t>(Width()) * static_cast<uint64_t>(Height()) * 8;
  charge(bytes - ours + (threads - 1) * kAhdTileBytes);
  omp_set_num_threads(static_cast<int>(threads));

  libraw_data_t* r = handle_->raw;
  // LibRaw's loaders read the sensor data's stated size from its offset, Kodak's JPEG raws
  // into a buffer of that size: a size past the end of the file is damage, and a crafted
  // one would cost gigabytes.
  const auto& unpacker = static_cast<LibRaw*>(r->parent_class)->get_internal_data_pointer()->unpacker_data;
  const uint64_t dataAt = unpacker.data_offset > 0 ? static_cast<uint64_t>(unpacker.data_offset) : 0;
  if (unpacker.data_size > data_.size() || dataAt > data_.size() - unpacker.data_size)
    throw PictureError("the sensor data's " + std::to_string(unpacker.data_size) + " bytes at " +
                       std::to_string(dataAt) + " run past the end of the file at " + std::to_string(data_.size()));
  r->params.use_camera_wb = 1;
  r->params.output_bps = 16;
  MapAhead(data_);  // the sensor data, most of the file
  int e = libraw_unpack(r);
  if (e != LIBRAW_SUCCESS) Refuse("unpack", e);
  CheckData("unpack");
  e = libraw_dcraw_process(r);
  if (e != LIBRAW_SUCCESS) Refuse("development", e);
  CheckData("development");
  // What dcraw_make_mem_image would allocate and fill, filled where the caller says.
  auto* lib = static_cast<LibRaw*>(r->parent_class);
  int width = 0, height = 0, colors = 0, bits = 0;
  lib->get_mem_image_format(&width, &height, &colors, &bits);
  if (width <= 0 || height <= 0 || bits != 16 || (colors != 3 && colors != 1))
    throw PictureError("unexpected output image: " + std::to_string(width) + " x " + std::to_string(height) +
                       ", " + std::to_string(colors) + " colours of " + std::to_string(bits) + " bits");
  const DevelopedSize size{width, height, colors};
  e = lib->copy_mem_image(into(size), width * colors * 2, 0);
  if (e != LIBRAW_SUCCESS) Refuse("output image", e);
  libraw_recycle(r);  // the sensor data and LibRaw's working image go before our picture comes
  return size;
}

void WidenDeveloped(const uint16_t* in, const DevelopedSize& size, Picture& out, const ConversionContext& limits) {
  Picture picture;
  AllocatePicture(picture, size.width, size.height, limits);
  // Every page is written next: committed in one call rather than one fault at a time.
  ::madvise(picture.pixels.data(), picture.pixels.size() * sizeof(uint16_t), MADV_POPULATE_WRITE);
  uint16_t* px = picture.pixels.data();
  const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  if (size.colors == 3) {
    for (size_t i = 0; i < pixels; ++i, in += 3, px += 4) {
      px[0] = in[0];
      px[1] = in[1];
      px[2] = in[2];
      px[3] = 65535;
    }
  } else {
    for (size_t i = 0; i < pixels; ++i, ++in, px += 4) {
      px[0] = px[1] = px[2] = in[0];
      px[3] = 65535;
    }
  }
  out = std::move(picture);
}

}  // namespace keldora
