// XPM: the XPM3 C source form ("/* XPM */", an array of strings) and the XPM2
// plain form ("! XPM2", one string a line). Any number of characters per pixel;
// colours as #hex (1 to 4 digits a channel), X11 names, or None (transparent).
//
// Choices where XPM leaves room: a short "#RGB" value is scaled to the full
// range (#F00 is pure red, as every drawing program writes it, not X's 0xF000);
// an unknown colour name gives opaque black rather than refusing the picture.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/readers/ReaderTools.h"
#include "pictures/readers/Readers.h"
#include "pictures/readers/XColorNames.h"

namespace keldora {

namespace {

// Text of the file for a message: quoted, and cut short where it is long.
std::string Quoted(std::string_view text) {
  return "\"" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...\"" : "\"");
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Where the XPM3 header comment "/* XPM */" ends, or npos. Spacing inside the
// comment varies between writers.
size_t Xpm3HeaderEnd(std::string_view text) {
  size_t limit = std::min<size_t>(text.size(), 512);
  size_t i = 0;
  while (i < limit && IsSpace(text[i])) ++i;
  if (text.substr(i, 2) != "/*") return std::string_view::npos;
  i += 2;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (text.substr(i, 3) != "XPM") return std::string_view::npos;
  i += 3;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (text.substr(i, 2) != "*/") return std::string_view::npos;
  return i + 2;
}

bool IsXpm2(std::string_view text) { return StartsWith(text, "! XPM2"); }

// The string literals of the array, in order: C comments between them are skipped,
// and the array ends at its closing brace. XPM strings carry no escapes.
std::vector<std::string_view> Xpm3Strings(std::string_view text, size_t pos) {
  std::vector<std::string_view> strings;
  // Skip the declaration up to the opening brace (comments may hold braces).
  bool inArray = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
      size_t end = text.find("*/", pos + 2);
      if (end == std::string_view::npos) break;
      pos = end + 2;
    } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
      size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (!inArray) {
      if (c == '{') inArray = true;
      ++pos;
    } else if (c == '"') {
      size_t end = text.find('"', pos + 1);
      if (end == std::string_view::npos) Fail("unterminated string");
      strings.push_back(text.substr(pos + 1, end - pos - 1));
      pos = end + 1;
    } else if (c == '}') {
      break;
    } else {
      ++pos;
    }
  }
  return strings;
}

// XPM2: every line after the first is one string.
std::vector<std::string_view> Xpm2Strings(std::string_view text) {
  std::vector<std::string_view> strings;
  size_t pos = text.find('\n');
  while (pos != std::string_view::npos && pos + 1 <= text.size()) {
    size_t start = pos + 1;
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end != std::string_view::npos || !line.empty()) strings.push_back(line);
    pos = end;
  }
  return strings;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool ParseUint(std::string_view s, uint32_t& v) {
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Rgba {
  uint16_t c[4];
};

// One colour value of a colour line: "#..." hex, "None", or an X11 name.
Rgba ParseColour(std::string_view value) {
  if (EqualsNoCase(value, "None") || EqualsNoCase(value, "transparent")) return {{0, 0, 0, 0}};
  if (!value.empty() && value[0] == '#') {
    std::string_view hex = value.substr(1);
    if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) Fail("bad colour value: " + Quoted(value));
    const size_t digits = hex.size() / 3;
    Rgba rgba{{0, 0, 0, 65535}};
    for (size_t ch = 0; ch < 3; ++ch) {
      uint32_t v = 0;
      for (size_t k = 0; k < digits; ++k) {
        int d = HexDigit(hex[ch * digits + k]);
        if (d < 0) Fail("bad colour value: " + Quoted(value));
        v = v * 16 + static_cast<uint32_t>(d);
      }
      rgba.c[ch] = WidenBits(v, static_cast<unsigned>(4 * digits));
    }
    return rgba;
  }
  XColorRgb rgb{0, 0, 0};
  LookupXColor(value, rgb);  // unknown names stay black
  return {{Widen8(rgb.r), Widen8(rgb.g), Widen8(rgb.b), 65535}};
}

// The colour a colour line gives, from the text after its key. Keys are c
// (colour), g (grey), g4 (four-level grey), m (mono), s (symbolic name, ignored);
// a value may have several words ("light grey"). Colour is preferred.
Rgba ColourOfLine(std::string_view rest) {
  static constexpr std::string_view kKeys[] = {"c", "g", "g4", "m", "s"};
  std::string values[5];
  bool present[5] = {};
  int current = -1;
  for (std::string_view word : Words(rest)) {
    int key = -1;
    for (int k = 0; k < 5; ++k)
      if (word == kKeys[k]) key = k;
    if (key >= 0) {
      current = key;
      present[key] = true;
      values[key].clear();
    } else if (current >= 0) {
      if (!values[current].empty()) values[current] += ' ';
      values[current].append(word);
    } else {
      Fail("colour line without a key");
    }
  }
  for (int k : {0, 1, 2, 3})
    if (present[k] && !values[k].empty()) return ParseColour(values[k]);
  Fail("colour line without a colour");
}

}  // namespace

bool CheckXpm(ByteSpan data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return IsXpm2(text) || Xpm3HeaderEnd(text) != std::string_view::npos;
}

void DecodeXpm(ByteSpan data, Picture& out, const ConversionContext& limits) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<std::string_view> strings;
  if (IsXpm2(text)) {
    strings = Xpm2Strings(text);
  } else {
    size_t start = Xpm3HeaderEnd(text);
    if (start == std::string_view::npos) Fail("not an XPM file");
    strings = Xpm3Strings(text, start);
  }
  if (strings.empty()) Fail("no values line");

  std::vector<std::string_view> values = Words(strings[0]);
  uint32_t w = 0, h = 0, ncolours = 0, cpp = 0;
  if (values.size() < 4 || !ParseUint(values[0], w) || !ParseUint(values[1], h) || !ParseUint(values[2], ncolours) ||
      !ParseUint(values[3], cpp))
    Fail("bad values line: " + Quoted(strings[0]));
  if (w == 0 || h == 0 || ncolours == 0 || cpp == 0 || cpp > 16) Fail("bad values line: " + Quoted(strings[0]));
  // Every colour and every row is a string of the file, so a size the file cannot
  // hold fails here, before anything large is allocated.
  if (strings.size() - 1 < uint64_t{ncolours} + h) Fail("fewer strings than the values line declares");
  const size_t rowChars = size_t{w} * cpp;
  for (uint32_t y = 0; y < h; ++y)
    if (strings[1 + ncolours + y].size() < rowChars)
      Fail("pixel row " + std::to_string(y) + " too short: " + std::to_string(strings[1 + ncolours + y].size()) +
           " characters of " + std::to_string(rowChars));

  // Colour keys: a direct table for one or two characters, a sorted list beyond.
  std::vector<Rgba> colours(ncolours);
  std::vector<int32_t> direct;
  std::vector<std::pair<std::string_view, uint32_t>> sorted;
  if (cpp <= 2)
    direct.assign(cpp == 1 ? 256 : 65536, -1);
  else
    sorted.reserve(ncolours);
  for (uint32_t i = 0; i < ncolours; ++i) {
    std::string_view line = strings[1 + i];
    if (line.size() < cpp) Fail("colour line too short");
    colours[i] = ColourOfLine(line.substr(cpp));
    std::string_view key = line.substr(0, cpp);
    if (cpp == 1) {
      int32_t& slot = direct[static_cast<uint8_t>(key[0])];
      if (slot < 0) slot = static_cast<int32_t>(i);
    } else if (cpp == 2) {
      int32_t& slot = direct[(static_cast<uint8_t>(key[0]) << 8) | static_cast<uint8_t>(key[1])];
      if (slot < 0) slot = static_cast<int32_t>(i);
    } else {
      sorted.emplace_back(key, i);
    }
  }
  // A key defined twice keeps its first colour.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  AllocatePicture(out, w, h, limits);
  for (uint32_t y = 0; y < h; ++y) {
    const char* src = strings[1 + ncolours + y].data();
    uint16_t* row = out.Row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < w; ++x, src += cpp, row += 4) {
      int64_t index;
      if (cpp == 1) {
        index = direct[static_cast<uint8_t>(src[0])];
      } else if (cpp == 2) {
        index = direct[(static_cast<uint8_t>(src[0]) << 8) | static_cast<uint8_t>(src[1])];
      } else {
        std::string_view key(src, cpp);
        auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
        index = (it != sorted.end() && it->first == key) ? static_cast<int64_t>(it->second) : -1;
      }
      if (index < 0) Fail("pixel with an undefined colour: " + Quoted(std::string_view(src, cpp)));
      std::memcpy(row, colours[static_cast<size_t>(index)].c, sizeof(Rgba));
    }
  }
}

}  // namespace keldora
