#include "pictures/JpegErrors.h"

#include <cstring>

#include <jerror.h>

namespace keldora {

namespace {

void ErrorExit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings after which some pixels are not what the file meant. Others (extra bytes
// between segments, a bad colour profile, an unknown JFIF revision) leave them as meant.
bool DamagesPixels(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  ++cinfo->err->num_warnings;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF) trap->sawEndOfData = true;
  if (trap->damage[0] == '\0' && DamagesPixels(code)) (*cinfo->err->format_message)(cinfo, trap->damage);
}
void OutputMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* JpegErrorTrap::Install() {
  jpeg_std_error(&mgr);
  mgr.error_exit = ErrorExit;
  mgr.emit_message = EmitMessage;
  mgr.output_message = OutputMessage;
  std::strcpy(message, "JPEG error");
  return &mgr;
}

}  // namespace keldora
