/*
 * Walks the box tree of a HEIF file. It finds the top-level meta box, takes the primary item's id
 * from pitm, and lists the property boxes inside iprp/ipco. It then scans every ipma association
 * and keeps the irot, imir and clap properties linked to that item, in association order. NextBox,
 * Boxes and Child build on one another, and each keeps every box inside its parent's end.
 * PrimaryTransforms turns a DataError thrown while reading into an empty list, and TransformsGive
 * tests a decoded size against what was collected.
 */
#include "pictures/readers/HeifTransforms.h"

#include <cmath>
#include <string_view>

#include "base/ByteReader.h"

namespace keldora {

namespace {

struct Box {
  std::string_view type;
  size_t body = 0, end = 0;  // the content after the header, and the box's end
};

// The next box at `at` within [.., limit); none when it does not fit.
std::optional<Box> NextBox(ByteSpan data, size_t at, size_t limit) {
  // The 8-byte header, a 32-bit size and a 4-byte type, must fit before anything is read.
  if (at + 8 > limit) return std::nullopt;
  ByteReader r(data, at);
  uint64_t size = r.U32BE();
  Box box;
  box.type = std::string_view(reinterpret_cast<const char*>(data.data() + at + 4), 4);
  r.Skip(4);
  // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the limit.
  if (size == 1) size = r.U64BE();
  else if (size == 0) size = limit - at;
  box.body = r.Pos();
  // A size shorter than the header or reaching past the limit is rejected, so every box ends at
  // least 8 bytes after its start and Boxes always moves forward.
  if (size < box.body - at || size > limit - at) return std::nullopt;
  box.end = at + static_cast<size_t>(size);
  return box;
}

// Every box in [from, limit), in order.
std::vector<Box> Boxes(ByteSpan data, size_t from, size_t limit) {
  std::vector<Box> boxes;
  for (std::optional<Box> b = NextBox(data, from, limit); b; b = NextBox(data, b->end, limit)) boxes.push_back(*b);
  return boxes;
}

std::optional<Box> Child(ByteSpan data, size_t from, size_t limit, std::string_view type) {
  for (const Box& b : Boxes(data, from, limit))
    if (b.type == type) return b;
  return std::nullopt;
}

std::vector<HeifTransform> Read(ByteSpan data) {
  const std::optional<Box> meta = Child(data, 0, data.size(), "meta");
  if (!meta) return {};
  const size_t inMeta = meta->body + 4;  // a full box: version and flags
  const std::optional<Box> pitm = Child(data, inMeta, meta->end, "pitm");
  const std::optional<Box> iprp = Child(data, inMeta, meta->end, "iprp");
  if (!pitm || !iprp) return {};
  ByteReader p(data, pitm->body);
  // Version 0 of pitm stores a 16-bit item id after the three flag bytes; later versions store a
  // 32-bit one.
  const uint32_t primary = p.U8() == 0 ? (p.Skip(3), p.U16BE()) : (p.Skip(3), p.U32BE());
  const std::optional<Box> ipco = Child(data, iprp->body, iprp->end, "ipco");
  if (!ipco) return {};
  const std::vector<Box> properties = Boxes(data, ipco->body, ipco->end);

  std::vector<HeifTransform> transforms;
  for (const Box& ipma : Boxes(data, iprp->body, iprp->end)) {
    if (ipma.type != "ipma") continue;
    ByteReader r(data, ipma.body);
    const uint8_t version = r.U8();
    // Bit 0 of the flags makes property indices 15 bits wide instead of 7; the top bit of each
    // index, which the masks drop, is the essential flag.
    const bool wide = (r.U8(), r.U8(), r.U8() & 1) != 0;
    const uint32_t entries = r.U32BE();
    for (uint32_t e = 0; e < entries && r.Pos() < ipma.end; ++e) {
      const uint32_t item = version < 1 ? r.U16BE() : r.U32BE();
      const uint8_t count = r.U8();
      for (uint8_t k = 0; k < count; ++k) {
        const uint32_t index = wide ? r.U16BE() & 0x7fff : r.U8() & 0x7f;
        // Indices are 1-based into ipco's children, and 0 names no property.
        if (item != primary || index == 0 || index > properties.size()) continue;
        const Box& prop = properties[index - 1];
        ByteReader v(data, prop.body);
        if (prop.type == "irot") {
          transforms.push_back({HeifTransform::kRotate, v.U8() & 3});
        } else if (prop.type == "imir") {
          transforms.push_back({HeifTransform::kMirror});
        } else if (prop.type == "clap") {
          const double wn = v.U32BE(), wd = v.U32BE(), hn = v.U32BE(), hd = v.U32BE();
          // Each side is a numerator over a denominator, e.g. 3001/2 gives 1500.5; a zero
          // denominator drops the crop, and the offsets are not read.
          if (wd > 0 && hd > 0) transforms.push_back({HeifTransform::kCrop, 0, wn / wd, hn / hd});
        }
      }
    }
  }
  return transforms;
}

// One pixel of slack either way covers a clean aperture rounded down or up.
bool Near(int64_t side, double crop) { return std::abs(static_cast<double>(side) - crop) <= 1.0; }

}  // namespace

std::vector<HeifTransform> PrimaryTransforms(ByteSpan file) {
  try {
    return Read(file);
  } catch (const DataError&) {
    return {};
  }
}

bool TransformsGive(const std::vector<HeifTransform>& transforms, int64_t w, int64_t h, int64_t dw, int64_t dh) {
  // Only the last crop's size stays; turns after it swap which side it lands on.
  bool swapped = false, cropped = false;
  double cw = 0, ch = 0;
  for (const HeifTransform& t : transforms) {
    if (t.kind == HeifTransform::kRotate && t.quarterTurns % 2 == 1) swapped = !swapped;
    if (t.kind == HeifTransform::kCrop) {
      cropped = true;
      cw = swapped ? t.cropHeight : t.cropWidth;  // as stored
      ch = swapped ? t.cropWidth : t.cropHeight;
    }
  }
  const int64_t uw = swapped ? h : w, uh = swapped ? w : h;
  if (!cropped) return dw == uw && dh == uh;
  // Example: for 4000 x 3000 with one quarter turn and then a 2000 x 1000 crop, swapped is true,
  // so cw = 1000 and ch = 2000, uw = 3000 and uh = 4000; dw is tested against ch (2000) and dh
  // against cw (1000).
  return dw <= uw && dh <= uh && Near(dw, swapped ? ch : cw) && Near(dh, swapped ? cw : ch);
}

}  // namespace keldora
