#include "pictures/VideoFormats.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pictures/PictureFormats.h"

namespace keldora {

namespace {

// The extensions of the table's rows whose files the gallery keeps as clips, each with its
// dot (".mov"), made once: the views handed out are of these.
struct ClipExtensions {
  std::vector<std::string> dotted;
  size_t longest = 0;
};

const ClipExtensions& Known() {
  static const ClipExtensions known = [] {
    ClipExtensions k;
    for (const PictureFormat& f : PictureFormats())
      if (f.keepsClip)
        for (std::string_view e : f.extensions) {
          k.dotted.push_back("." + std::string(e));
          k.longest = std::max(k.longest, k.dotted.back().size());
        }
    return k;
  }();
  return known;
}

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string_view VideoClipExtension(std::string_view fileName) noexcept {
  const ClipExtensions& known = Known();
  // Only the last few bytes are looked at: a name of megabytes costs nothing more.
  const size_t from = fileName.size() > known.longest ? fileName.size() - known.longest : 0;
  const std::string_view tail = fileName.substr(from);
  const size_t dot = tail.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = tail.substr(dot);
  for (std::string_view k : known.dotted) {
    if (k.size() != ext.size()) continue;
    size_t i = 1;
    while (i < ext.size() && Lower(ext[i]) == k[i]) ++i;
    if (i == ext.size()) return k;
  }
  return {};
}

}  // namespace keldora
