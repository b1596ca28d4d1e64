// Whole-file writes that never leave a partial file: the bytes go to a temporary
// file beside the target, which is renamed over the target once complete, unless the
// target already holds exactly those bytes: then it is left as it is, time and all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace keldora {

// Throws WriteError (with the OS reason) when the file cannot be written; the target
// is then untouched and no temporary file remains.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Takes a file's bytes, a piece at a time, in order.
using PieceSink = std::function<void(std::string_view piece)>;

// The same for bytes made a piece at a time, never held whole (a page whose text would
// be several times the export's): `produce` hands them to its sink, once to hold them
// against the file already there, and again into the temporary file unless that file
// holds exactly them. The first run may be ended part-way, at the first difference, by
// an exception of this function's own: `produce` must let it through.
void WriteFileAtomicallyInPieces(const std::string& path, const std::function<void(const PieceSink&)>& produce);

}  // namespace keldora
