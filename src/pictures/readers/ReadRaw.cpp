// Camera RAW through LibRaw: the camera's own JPEG where it kept one of at least half
// the picture's size, else the sensor data developed. The format table's opener runs
// LibRaw in a process of its own (RawHelper.h); OpenRawHere runs it here, for the fuzz
// target.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "pictures/MemoryBudget.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawHelper.h"
#include "pictures/readers/Readers.h"

namespace keldora {

namespace {

// A sealed memfd holding `data`, for a decoder process given bytes rather than a file.
FileDescriptor SealedCopy(ByteSpan data) {
  FileDescriptor copy(::memfd_create("keldora-raw-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (copy.fd < 0) throw PictureError(std::string("cannot hold the file for its decoder: ") + std::strerror(errno));
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(copy.fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PictureError(std::string("cannot hold the file for its decoder: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  ::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return copy;
}

// The camera's preview opened as the JPEG it is, or the development as a whole picture.
OpenedPicture Opened(std::optional<InnerJpeg> preview, Picture developed, const ConversionContext& limits) {
  if (!preview) {
    OpenedPicture opened = OpenedWhole(std::move(developed));
    opened.route = "developed";
    return opened;
  }
  OpenedPicture opened = OpenInnerJpeg(std::move(*preview), limits);
  opened.route = "camera preview";
  return opened;
}

}  // namespace

bool CheckRaw(ByteSpan) { return true; }

OpenedPicture OpenRawHere(const ReaderInput& input, const ConversionContext& limits) {
  RawDecoder raw(input.bytes);
  const ChargeMemory charge = [&](uint64_t bytes) {
    if (limits.ticket) limits.ticket->Charge(bytes);
  };
  const ByteSpan preview = raw.TakePreview(charge);
  Picture developed;
  if (!preview.empty())
    return Opened(InnerJpeg::Holding(std::vector<uint8_t>(preview.begin(), preview.end()), raw.Orientation()),
                  std::move(developed), limits);
  std::unique_ptr<uint16_t[]> samples;
  const DevelopedSize size = raw.Develop(limits.maxBytes, limits.cores, charge, [&](const DevelopedSize& s) {
    samples.reset(new (std::nothrow) uint16_t[s.Bytes() / 2]);
    if (!samples) throw PictureError("out of memory for its output image");
    return samples.get();
  });
  WidenDeveloped(samples.get(), size, developed, limits);
  return Opened(std::nullopt, std::move(developed), limits);
}

// The file itself goes to the decoder process where it is open, else a sealed copy of its bytes.
OpenedPicture OpenRaw(const ReaderInput& input, const ConversionContext& limits) {
  Picture developed;
  std::string route;  // the same two as Opened names
  std::optional<InnerJpeg> preview;
  if (input.descriptor >= 0) {
    preview = DecodeRawInProcess(input.descriptor, developed, limits, route);
  } else {
    const FileDescriptor copy = SealedCopy(input.bytes);
    preview = DecodeRawInProcess(copy.fd, developed, limits, route);
  }
  return Opened(std::move(preview), std::move(developed), limits);
}

}  // namespace keldora
