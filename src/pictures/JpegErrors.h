// A per-handle libjpeg error manager: fatal errors jump back to the guarded call,
// which throws PictureError; of the warnings, the first that tells of damaged
// picture data is kept; trace messages are dropped.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include "pictures/Picture.h"

namespace keldora {

struct JpegErrorTrap {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char damage[JMSG_LENGTH_MAX] = {};  // libjpeg's text, empty for none
  bool sawEndOfData = false;          // the data ended early and libjpeg filled in the rest

  // Fills `mgr` and returns it for cinfo.err.
  jpeg_error_mgr* Install();
  [[noreturn]] void Throw() const { throw PictureError(message); }
  // From a libjpeg callback inside a guarded stretch: leaves it as a fatal library error
  // does, with `message` as the caller wrote it.
  [[noreturn]] void Leave() { std::longjmp(jump, 1); }
};

}  // namespace keldora

// Opens a guarded stretch of libjpeg calls inside the current function: a fatal
// error in any of them lands here and throws. Only libjpeg frames and plain data
// may lie between this point and the failing call (no destructors are skipped).
#define KELDORA_JPEG_GUARD(trap) \
  if (setjmp((trap).jump)) (trap).Throw()
