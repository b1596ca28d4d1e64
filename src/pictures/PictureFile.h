// A picture file's bytes: read into memory, or for a large file mapped read-only, so that
// it costs memory only for the parts a decoder actually touches. Or the open file alone,
// for a decoder in another process that reads it by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.h"

namespace keldora {

class PictureFile {
public:
  PictureFile() = default;
  ~PictureFile();
  PictureFile(PictureFile&& other) noexcept;
  PictureFile& operator=(PictureFile&& other) noexcept;
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  enum class Take {
    kBytes,           // read or mapped
    kDescriptorOnly,  // none of its bytes: bytes() is empty, size() tells the file's
  };

  // Opens `path` without blocking (a FIFO with no writer must not hang the build), refuses
  // anything but a regular file, then reads it, or maps a large one (read when it cannot be
  // mapped). Throws PictureError, whose message says why without the path ("not found").
  static PictureFile Open(std::string_view path, Take take = Take::kBytes);

  std::span<const uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }
  operator std::span<const uint8_t>() const { return bytes(); }
  // The file's size: of the bytes held, or at the open for a descriptor only.
  uint64_t size() const { return size_; }
  // The file, open for reading for as long as this lives.
  int descriptor() const { return descriptor_.fd; }
  bool mapped() const { return mapped_; }
  // True once a read found the file shorter than it was at the open (another program
  // truncated it): the bytes are missing or, in a mapping, read as zeros, and what was
  // decoded from them must not be kept.
  bool damaged() const;

private:
  void Unmap();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
  int slot_ = -1;  // the mapping's place in the table the bus-error handler reads
  bool shortened_ = false;     // the read ended before the size the file had at the open
  std::unique_ptr<uint8_t[]> copy_;  // the bytes when the file was read
  FileDescriptor descriptor_;
};

// For tests only: called with the path once a file is open, before any byte is read.
void SetPictureOpenedHookForTesting(void (*hook)(const std::string& path));

}  // namespace keldora
