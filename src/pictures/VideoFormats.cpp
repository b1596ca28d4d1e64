#include "pictures/VideoFormats.h"

#include <array>

namespace keldora {

namespace {

constexpr std::array<std::string_view, 13> kVideoExtensions = {
    ".3g2", ".3gp", ".avi", ".m2ts", ".m4v", ".mkv", ".mov", ".mp4", ".mpeg", ".mpg", ".mts", ".webm", ".wmv"};
constexpr size_t kLongest = 5;  // ".m2ts", ".mpeg", ".webm"

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string_view VideoClipExtension(std::string_view fileName) noexcept {
  // Only the last few bytes are looked at: a name of megabytes costs nothing more.
  const size_t from = fileName.size() > kLongest ? fileName.size() - kLongest : 0;
  const std::string_view tail = fileName.substr(from);
  const size_t dot = tail.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = tail.substr(dot);
  for (std::string_view known : kVideoExtensions) {
    if (known.size() != ext.size()) continue;
    size_t i = 1;
    while (i < ext.size() && Lower(ext[i]) == known[i]) ++i;
    if (i == ext.size()) return known;
  }
  return {};
}

}  // namespace keldora
