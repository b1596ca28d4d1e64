// Reading the catalogue's text export into gallery entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/Entry.h"

namespace keldora {

// The export file's text and its lines (views into that text), each without its line end.
struct ExportLines {
  std::string_view text;  // past a UTF-8 byte-order mark; UTF-16 turned into UTF-8
  std::vector<std::string_view> lines;
  bool utf8 = false;  // the text holds bytes beyond ASCII and is valid UTF-8
  // Owns the bytes that `text` and `lines` view: the file as read, or the UTF-8 made of it.
  std::shared_ptr<char> storage;
};

// Half of physical memory: the most an export may hold.
uint64_t DefaultExportLimit();

// Reads the whole file; nothing when it cannot be opened, when it is a device, a socket
// or a folder, when a read fails, when it holds more than `maxBytes`, when UTF-16
// text (FF FE or FE FF first, or told without a mark, see DetectExportEncoding) is broken,
// or when it is no text (NotTextReason). Regular files, pipes and FIFOs are read (see
// below for a pipe that brings nothing). A UTF-8
// byte-order mark is dropped; UTF-16 becomes UTF-8; any other text is taken byte for byte.
// A named pipe is read as its writer writes, but one that stays without data for
// `pipeWaitMs` (no writer at all, or one that stalls) fails to load rather than
// holding the build for ever.
inline constexpr int kExportPipeWaitMs = 10000;
std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, uint64_t maxBytes = DefaultExportLimit(),
                                           int pipeWaitMs = kExportPipeWaitMs);
// The same; when the file is refused for being no text, `refusal` says what it is instead,
// after its quoted name ("\"IMG_8563.HEIC\" is a picture (HEIF), not a catalogue export"),
// and is empty for every other failure.
std::optional<ExportLines> LoadExportLines(const std::string& ExportFile, std::string& refusal,
                                           uint64_t maxBytes = DefaultExportLimit(),
                                           int pipeWaitMs = kExportPipeWaitMs);

// The lines of `text` as LoadExportLines gives those of a file holding exactly these bytes
// (no byte-order mark, not UTF-16).
ExportLines ExportLinesFromText(std::string text);

// Line ends are CR, LF or CR LF; an end at the very end of the text starts no further line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Fields at every comma outside double quotes; quotes stay in the field text.
std::vector<std::string_view> SplitExportLine(std::string_view line);

// A field that starts with a double quote loses its first and its last character.
std::string_view Unquote(std::string_view field);

// The last path component (after \ / or :) without its last extension.
std::string NameFromFileName(std::string_view fileName);

// Lowers A to Z only; every other byte stays.
std::string LowerAsciiLetters(std::string_view text);

// The entry holds copies of its texts.
TEntry ParseExportLine(std::string_view line);

// One entry per non-empty line, in file order, each as ParseExportLine gives it. The
// entries view the export's text, which the list keeps (keywords lowered in place).
EntryList ParseExportLines(ExportLines lines);

}  // namespace keldora
