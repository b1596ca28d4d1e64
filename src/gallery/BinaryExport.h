// An export that is no text at all: a picture or a video named in its place, or other
// binary data. Told from its first bytes, before any line is taken from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldora {

// The bytes the NUL count looks at.
inline constexpr size_t kBinaryExportLook = 4096;

// What the file is instead of an export, to follow its quoted name ("is a picture (HEIF),
// not a catalogue export", "holds binary data, not text"); empty when its first bytes may
// be text. `head` is the file's first kBinaryExportLook bytes, or all of a shorter file;
// `utf16` says the text is UTF-16, whose NUL bytes belong to its characters.
std::string NotTextReason(std::string_view head, bool utf16);

}  // namespace keldora
