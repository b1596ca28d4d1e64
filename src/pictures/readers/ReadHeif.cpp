// HEIF and AVIF through libheif: the primary image, decoded with libheif's default
// options (rotation, mirroring and clean aperture applied) into interleaved RGB(A).
#include <libheif/heif.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/FreedMemory.h"
#include "base/HugePages.h"
#include "pictures/ColourStep.h"
#include "pictures/HdrToneMap.h"
#include "pictures/IccProfile.h"
#include "pictures/MemoryBudget.h"
#include "pictures/PrimariesProfile.h"
#include "pictures/readers/HeifTransforms.h"
#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// The brands whose files hold still pictures libheif may decode.
constexpr std::array<const char*, 9> kBrands = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};

bool IsHeifBrand(const uint8_t* p) {
  return std::any_of(kBrands.begin(), kBrands.end(), [p](const char* b) { return std::memcmp(p, b, 4) == 0; });
}

// Each libheif object freed by its own call, whatever path leaves the decoder.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void Check(const heif_error& e, const char* step) {
  if (e.code == heif_error_Ok) return;
  // Some of libheif's messages end in a newline: a reason is one line.
  std::string message = e.message && *e.message ? e.message : "error";
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  Fail(std::string(step) + ": " + message + " (libheif error " + std::to_string(e.code) + "." +
       std::to_string(e.subcode) + ")");
}

// What libheif holds at most while it decodes a picture of `pixels` pixels into
// `channels` interleaved samples of `sampleBytes` each: the decoder's frame and libheif's
// copy of its planes (at most full chroma), the interleaved result and the decoder's
// bookkeeping (about a byte a pixel).
uint64_t LibheifPeakBytes(uint64_t pixels, int channels, int sampleBytes) {
  return pixels * static_cast<uint64_t>(3 * channels * sampleBytes + 1);
}

// The colour description the outputs carry: an ICC profile in the file decides alone;
// otherwise its nclx code points take the one colour step.
ColourStep ColourOf(heif_image_handle* handle, heif_image* image) {
  ColourStep colour;
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > kMaxCarriedIccProfile) return colour;
    std::vector<uint8_t> icc(size);
    if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return colour;
    colour.iccProfile = CarriedIccProfile(icc);
    return colour;
  }
  // A colr box of the item first; else what the coded stream said, which the image knows.
  // libheif may hand over a profile with an error (unknown primaries): it is freed either way.
  std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx;
  for (int from = 0; from < 2 && !nclx; ++from) {
    heif_color_profile_nclx* raw = nullptr;
    const heif_error e = from == 0 ? heif_image_handle_get_nclx_color_profile(handle, &raw)
                                   : heif_image_get_nclx_color_profile(image, &raw);
    std::unique_ptr<heif_color_profile_nclx, NclxFree> got(raw);
    if (e.code == heif_error_Ok) nclx = std::move(got);
  }
  if (!nclx) return colour;
  CodedColour coded;
  coded.primaries = nclx->color_primaries;
  coded.transfer = nclx->transfer_characteristics;
  coded.chromaticities = Chromaticities{nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                        nclx->color_primary_green_x, nclx->color_primary_green_y,
                                        nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                        nclx->color_primary_white_x, nclx->color_primary_white_y};
  return StepForColour(coded);
}

// Colour channels divided by alpha again where the file stored them multiplied.
void Unpremultiply(Picture& picture) {
  uint16_t* p = picture.pixels.data();
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    const uint32_t a = p[i + 3];
    if (a == 65535) continue;
    for (int c = 0; c < 3; ++c)
      p[i + c] = a == 0 ? 0 : static_cast<uint16_t>(std::min<uint32_t>(65535, (p[i + c] * 65535u + a / 2) / a));
  }
}

// libheif's decoded pixels, handed back to the kernel a run of rows at a time once they are
// widened into the picture, so that the two copies of a large picture are never whole at
// once. Only whole pages strictly inside the plane go: the allocator's bookkeeping on
// either side stays, and libheif reads the plane no more before releasing it.
class ConsumedPages {
public:
  ConsumedPages(const uint8_t* plane, size_t bytes)
      : begin_(reinterpret_cast<uintptr_t>(plane)), end_(begin_ + bytes), done_(RoundUp(begin_)) {}
  // Everything before `upTo` has been read for the last time.
  void Release(const uint8_t* upTo) {
    const uintptr_t to = RoundDown(std::min(reinterpret_cast<uintptr_t>(upTo), end_));
    if (to < done_ + kRun) return;
    madvise(reinterpret_cast<void*>(done_), to - done_, MADV_DONTNEED);
    done_ = to;
  }

private:
  static constexpr uintptr_t kPage = 4096, kRun = uintptr_t{4} << 20;
  static uintptr_t RoundUp(uintptr_t a) { return (a + kPage - 1) & ~(kPage - 1); }
  static uintptr_t RoundDown(uintptr_t a) { return a & ~(kPage - 1); }
  uintptr_t begin_, end_, done_;
};

// 8-bit RGB or RGBA rows into the picture, v * 257; no alpha gives 65535.
template <int kChannels>
void WidenRows8(const uint8_t* plane, size_t stride, Picture& out, ConsumedPages& consumed) {
  const size_t w = static_cast<size_t>(out.width);
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t* src = plane + static_cast<size_t>(y) * stride;
    uint16_t* dst = out.Row(y);
    for (size_t x = 0; x < w; ++x) {
      for (int c = 0; c < kChannels; ++c) dst[x * 4 + c] = static_cast<uint16_t>(src[x * kChannels + c] * 257u);
      if (kChannels == 3) dst[x * 4 + 3] = 65535;
    }
    consumed.Release(src + stride);
  }
}

// Little-endian samples of up to 16 bits, widened through `table`; values beyond the
// stated range are taken as its top.
template <int kChannels>
void WidenRowsWide(const uint8_t* plane, size_t stride, Picture& out, const uint16_t* table, uint32_t max,
               ConsumedPages& consumed) {
  const size_t w = static_cast<size_t>(out.width);
  for (int32_t y = 0; y < out.height; ++y) {
    const uint8_t* src = plane + static_cast<size_t>(y) * stride;
    uint16_t* dst = out.Row(y);
    for (size_t x = 0; x < w; ++x) {
      for (int c = 0; c < kChannels; ++c) {
        const uint8_t* s = src + (x * kChannels + c) * 2;
        dst[x * 4 + c] = table[std::min<uint32_t>(max, static_cast<uint32_t>(s[0] | s[1] << 8))];
      }
      if (kChannels == 3) dst[x * 4 + 3] = 65535;
    }
    consumed.Release(src + stride);
  }
}

}  // namespace

bool CheckHeif(ByteSpan data) {
  // An ftyp box at the start: size, "ftyp", major brand, minor version, compatible brands.
  if (data.size() < 12 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
  if (IsHeifBrand(data.data() + 8)) return true;
  const uint64_t boxSize = uint64_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
  const size_t end = static_cast<size_t>(std::min<uint64_t>(boxSize, data.size()));
  for (size_t at = 16; at + 4 <= end; at += 4)
    if (IsHeifBrand(data.data() + at)) return true;
  return false;
}

namespace {

// The primary image handed over as it lies when it is one of 8 bits that needs no work on
// 16 (unmultiplying alpha, tone mapping), else decoded whole into `out`.
std::optional<DecodedPicture8> DecodePrimary(ByteSpan data, Picture& out, const ConversionContext& limits) {
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) Fail("cannot create a libheif context");
  // Tiles on this thread: with several pictures converted at once, each is one core's work.
  heif_context_set_max_decoding_threads(ctx.get(), 0);
  Check(heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr), "reading the file");
  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_get_primary_image_handle(ctx.get(), &rawHandle), "finding the primary image");
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

  int64_t w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) Fail("primary image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
  // The coded size (ispe), before the file's own crop and turns, is what libheif decodes
  // first; the handle's size may be either, depending on the libheif release.
  const int64_t cw = std::max<int64_t>(heif_image_handle_get_ispe_width(handle.get()), 0);
  const int64_t ch = std::max<int64_t>(heif_image_handle_get_ispe_height(handle.get()), 0);
  const bool coded = cw * ch > w * h;
  // libheif then refuses, before allocating it, any image it would make along the way (a
  // grid's canvas, a coded frame) with a side beyond what the file declares: a crafted
  // grid may claim a canvas of gigabytes under an item of a few hundred pixels. Coded
  // frames are rounded up to the codec's blocks (AV1's are up to 128 pixels), and libheif
  // 1.15 refuses a side equal to the limit (later releases take its square as an area).
  const int64_t side = std::max({w, h, cw, ch});
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(std::min<int64_t>(side + 129, INT32_MAX)));
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const bool wide = lumaBits > 8;  // -1, unknown, takes the 8-bit path
  const int channels = alpha ? 4 : 3;
  // Everything is checked against the limit and charged before libheif allocates. Once
  // libheif is done, its result shrinks as the picture grows; count both whole.
  const uint64_t pixels = static_cast<uint64_t>(coded ? cw * ch : w * h);
  const int sampleBytes = wide ? 2 : 1;
  const uint64_t picture = pixels * 8, interleaved = pixels * static_cast<uint64_t>(channels * sampleBytes);
  const uint64_t need = std::max(LibheifPeakBytes(pixels, channels, sampleBytes), picture + interleaved);
  if (need > limits.maxBytes)
    Fail(std::to_string(w) + " x " + std::to_string(h) + " pixels" +
         (coded ? ", coded as " + std::to_string(cw) + " x " + std::to_string(ch) + "," : std::string()) + " need " +
         std::to_string(need) + " bytes, more than the memory limit of " + std::to_string(limits.maxBytes));
  if (limits.ticket) limits.ticket->Charge(need);

  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()), "decoding");
  std::shared_ptr<heif_image> image(rawImage, ImageRelease());

  const int64_t dw = heif_image_get_primary_width(image.get()), dh = heif_image_get_primary_height(image.get());
  if ((dw != w || dh != h) && !TransformsGive(PrimaryTransforms(data), w, h, dw, dh))
    Fail("decoded " + std::to_string(dw) + " x " + std::to_string(dh) + " pixels where the file says " +
         std::to_string(w) + " x " + std::to_string(h));
  // The size the file's own turns and crop give, which libheif may report as stored.
  w = dw;
  h = dh;
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  if (!plane || stride < w * channels * sampleBytes) Fail("libheif gave no interleaved pixels");
  if (wide ? (bits < 9 || bits > 16) : bits != 8) Fail("decoded samples of " + std::to_string(bits) + " bits");

  ColourStep colour = ColourOf(handle.get(), image.get());
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
  if (!wide && !premultiplied && !colour.hdr) {
    DecodedPicture8 rows;
    rows.width = static_cast<int32_t>(w);
    rows.height = static_cast<int32_t>(h);
    rows.channels = channels;
    rows.stride = static_cast<size_t>(stride);
    rows.pixels = plane;
    rows.iccProfile = std::move(colour.iccProfile);
    rows.owner = std::move(image);
    return rows;
  }

  // libheif has freed its coded planes and the decoder's frames by now; blocks below the
  // allocator's mmap threshold would stay resident beside the picture about to be made.
  // (Not for the rows handed over: nothing large follows them, and giving memory back for
  // every picture costs the other workers page faults and TLB flushes.)
  ReturnFreedMemory();
  ConversionContext charged = limits;
  charged.ticket = nullptr;  // charged above with libheif's share
  AllocatePicture(out, w, h, charged);
  AdviseHugePages(out.pixels.data(), out.pixels.size() * sizeof(uint16_t));  // widened row after row
  ConsumedPages consumed(plane, static_cast<size_t>(stride) * static_cast<size_t>(h));
  if (!wide) {
    if (alpha) WidenRows8<4>(plane, static_cast<size_t>(stride), out, consumed);
    else WidenRows8<3>(plane, static_cast<size_t>(stride), out, consumed);
  } else {
    const uint32_t max = (1u << bits) - 1;
    const std::vector<uint16_t> widen = WideningTable(max);
    if (alpha) WidenRowsWide<4>(plane, static_cast<size_t>(stride), out, widen.data(), max, consumed);
    else WidenRowsWide<3>(plane, static_cast<size_t>(stride), out, widen.data(), max, consumed);
  }
  if (premultiplied) Unpremultiply(out);
  if (colour.hdr) ToneMapToSdr(out, *colour.hdr, colour.weights);
  out.iccProfile = std::move(colour.iccProfile);
  return std::nullopt;
}

}  // namespace

OpenedPicture OpenHeif(const ReaderInput& input, const ConversionContext& limits) {
  Picture picture;
  if (std::optional<DecodedPicture8> rows = DecodePrimary(input.bytes, picture, limits))
    return OpenedDecoded8(std::move(*rows));
  return OpenedWhole(std::move(picture));
}

std::string HeifLibrary() { return std::string("libheif ") + heif_get_version(); }

}  // namespace keldora
