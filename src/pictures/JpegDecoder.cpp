#include "pictures/JpegDecoder.h"

#include <jerror.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pictures/ExifOrientation.h"
#include "pictures/IccProfile.h"
#include "pictures/Orientation.h"

namespace keldora {

namespace {

// libjpeg joins the "ICC_PROFILE" segments in their numbered order; a set with a gap
// or a repeat gives nothing.
std::vector<uint8_t> ReadIccProfile(j_decompress_ptr cinfo) {
  JOCTET* data = nullptr;
  unsigned int length = 0;
  if (!jpeg_read_icc_profile(cinfo, &data, &length) || !data) return {};
  std::unique_ptr<JOCTET, decltype(&std::free)> owned(data, &std::free);
  return CarriedIccProfile(ByteSpan(data, length));
}

// What the scan libjpeg has just started costs, in blocks (see ScanWork), and what it
// sends is noted in `sent`. A sequential scan sends all it covers at once.
uint64_t ScanCharge(const jpeg_decompress_struct& d, std::vector<std::array<int8_t, 64>>& sent) {
  if (sent.empty()) {
    std::array<int8_t, 64> none;
    none.fill(-1);
    sent.assign(static_cast<size_t>(d.num_components), none);
  }
  const int Ss = d.progressive_mode ? d.Ss : 0, Se = d.progressive_mode ? d.Se : 63;
  const int Ah = d.progressive_mode ? d.Ah : 0, Al = d.progressive_mode ? d.Al : 0;
  uint64_t charged = 0;
  for (int i = 0; i < d.comps_in_scan; ++i) {
    const jpeg_component_info& comp = *d.cur_comp_info[i];
    const uint64_t blocks = static_cast<uint64_t>(comp.width_in_blocks) * comp.height_in_blocks;
    if (comp.component_index < 0 || comp.component_index >= d.num_components || Ss < 0 || Se > 63 || Ss > Se) {
      charged += blocks;
      continue;
    }
    std::array<int8_t, 64>& bits = sent[static_cast<size_t>(comp.component_index)];
    uint64_t fresh = 0;
    for (int k = Ss; k <= Se; ++k) {
      // The first bits of a coefficient not sent yet, or the next bit of one sent down to Ah.
      if ((Ah == 0 && bits[k] < 0) || (Ah > 0 && bits[k] == Ah && Al == Ah - 1)) ++fresh;
      bits[k] = static_cast<int8_t>(Al);
    }
    charged += fresh == 0 ? blocks : blocks * std::max<uint64_t>(fresh, 8) / 64;
  }
  return charged;
}

}  // namespace

JpegDecoder::JpegDecoder(ByteSpan data) {
  cinfo_.err = trap_.Install();
  if (data.empty()) throw PictureError("empty JPEG");
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_create_decompress(&cinfo_);
  }
  handle_.created = true;
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_mem_src(&cinfo_, data.data(), static_cast<unsigned long>(data.size()));
    work_.mgr.progress_monitor = [](j_common_ptr c) {
      auto* d = reinterpret_cast<j_decompress_ptr>(c);
      auto* work = reinterpret_cast<ScanWork*>(c->progress);
      if (d->input_scan_number == work->scan) return;
      work->scan = d->input_scan_number;
      work->charged += ScanCharge(*d, work->sent);
      if (work->charged > work->budget) {
        auto* trap = reinterpret_cast<JpegErrorTrap*>(c->err);
        std::snprintf(trap->message, sizeof trap->message,
                      "JPEG: too many scans for the file's size: by scan %d, %llu blocks charged, %llu allowed",
                      work->scan, static_cast<unsigned long long>(work->charged),
                      static_cast<unsigned long long>(work->budget));
        trap->Leave();
      }
    };
    cinfo_.progress = &work_.mgr;
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo_, TRUE);
  }
  iccProfile_ = ReadIccProfile(&cinfo_);
  // Ordinary scan scripts pass over the picture about four times (ten scans, most of them
  // for one component); legal scripts of hundreds of scans refine a few coefficients in
  // each, and are charged for those. What goes beyond sixteen passes must be paid for in
  // bytes.
  constexpr uint64_t kFreePasses = 16, kBlocksPerByte = 64;
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo_.num_components; ++i)
    blocks += static_cast<uint64_t>(cinfo_.comp_info[i].width_in_blocks) * cinfo_.comp_info[i].height_in_blocks;
  work_.budget = kFreePasses * blocks + kBlocksPerByte * data.size();
  for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    ByteSpan payload(m->data, m->data_length);
    if (payload.size() >= 6 && payload[0] == 'E' && payload[1] == 'x' && payload[2] == 'i' && payload[3] == 'f') {
      orientation_ = ExifOrientation(payload);
      break;
    }
  }
  switch (cinfo_.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo_.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: cinfo_.out_color_space = JCS_CMYK; break;
    default: cinfo_.out_color_space = JCS_RGB; break;
  }
  cinfo_.scale_num = cinfo_.scale_denom = 1;
  cinfo_.dct_method = JDCT_IFAST;
  cinfo_.do_block_smoothing = FALSE;
  cinfo_.quantize_colors = FALSE;
}

uint64_t JpegDecoder::CoefficientBytes() const {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo_))) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < cinfo_.num_components; ++i) {
    const jpeg_component_info& c = cinfo_.comp_info[i];
    const uint64_t h = static_cast<uint64_t>(c.h_samp_factor), v = static_cast<uint64_t>(c.v_samp_factor);
    // Rounded up to whole MCUs, as libjpeg sizes its arrays.
    const uint64_t across = (c.width_in_blocks + h - 1) / h * h, down = (c.height_in_blocks + v - 1) / v * v;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

uint64_t JpegDecoder::WholePictureBytes() const {
  const bool held = !MapOrientation(orientation_, Width(), Height()).KeepsRowOrder();
  const uint64_t upright = held ? static_cast<uint64_t>(Width()) * static_cast<uint64_t>(Height()) * 3 : 0;
  return CoefficientBytes() + upright;
}

std::string JpegDecoder::Damage() const {
  if (trap_.sawEndOfData)
    return Progressive() ? "premature end of JPEG data; the later scans are missing"
                         : "premature end of JPEG data; the rest is grey";
  std::string text = trap_.damage;
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

void JpegDecoder::Start() {
  {
    KELDORA_JPEG_GUARD(trap_);
    jpeg_start_decompress(&cinfo_);
  }
  if (cinfo_.out_color_space != JCS_RGB)
    scratch_.resize(static_cast<size_t>(cinfo_.output_width) * static_cast<size_t>(cinfo_.output_components));
}

void JpegDecoder::ReadScanline(JSAMPLE* into) {
  KELDORA_JPEG_GUARD(trap_);
  if (cinfo_.output_scanline >= cinfo_.output_height) ERREXIT(&cinfo_, JERR_TOO_LITTLE_DATA);
  JSAMPROW rows[1] = {into};
  while (jpeg_read_scanlines(&cinfo_, rows, 1) != 1) {
    // Memory sources never suspend; a zero count would mean no progress at all.
    ERREXIT(&cinfo_, JERR_TOO_LITTLE_DATA);
  }
}

void JpegDecoder::ReadRow(uint8_t* rgb) {
  const size_t width = cinfo_.output_width;
  if (cinfo_.out_color_space == JCS_RGB) {
    ReadScanline(rgb);
    return;
  }
  ReadScanline(scratch_.data());
  const uint8_t* in = scratch_.data();
  if (cinfo_.out_color_space == JCS_GRAYSCALE) {
    for (size_t x = 0; x < width; ++x) rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = in[x];
    return;
  }
  // CMYK: Adobe's writers store the inks inverted, so the raw values already are
  // 255 minus ink; without the Adobe marker they are plain ink amounts.
  const bool inverted = cinfo_.saw_Adobe_marker;
  for (size_t x = 0; x < width; ++x) {
    unsigned c = in[x * 4], m = in[x * 4 + 1], y = in[x * 4 + 2], k = in[x * 4 + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[x * 3 + 0] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[x * 3 + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[x * 3 + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace keldora
