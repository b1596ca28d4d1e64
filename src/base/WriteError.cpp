#include "base/WriteError.h"

#include <cerrno>

namespace keldora {

bool WriteError::FolderFault() const {
  switch (error) {
    case ENAMETOOLONG:  // the name, not the folder
    case EISDIR:        // a folder stands under the name
    case ENOTEMPTY:
    case EEXIST:
    case EINVAL:        // a name the file system refuses (FAT and the like)
    case EILSEQ:
    case EFBIG:         // this file is too large for the file system; smaller ones fit
    case ETXTBSY:
      return false;
    default:
      return true;
  }
}

}  // namespace keldora
