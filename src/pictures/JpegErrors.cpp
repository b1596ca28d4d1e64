#include "pictures/JpegErrors.h"

#include <cstring>

namespace keldora {

namespace {

void ErrorExit(j_common_ptr cinfo) {
  auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

void EmitMessage(j_common_ptr, int) {}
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
