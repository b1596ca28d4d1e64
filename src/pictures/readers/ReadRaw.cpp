// Camera RAW through LibRaw: the camera's own JPEG where it kept one of at least half
// the picture's size, else the sensor data developed. The format table's functions run
// LibRaw in a process of its own (RawHelper.h); DecodeRaw and DecodeRawOrPreview run it
// here, for the fuzz target and for that process.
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

}  // namespace

bool CheckRaw(ByteSpan) { return true; }

std::optional<InnerJpeg> DecodeRawOrPreview(ByteSpan data, Picture& out, const PictureLimits& limits,
                                            std::string& route) {
  RawDecoder raw(data);
  const ChargeMemory charge = [&](uint64_t bytes) {
    if (limits.ticket) limits.ticket->Charge(bytes);
  };
  const ByteSpan preview = raw.TakePreview(charge);
  if (!preview.empty()) {
    route = "camera preview";
    return InnerJpeg::Holding(std::vector<uint8_t>(preview.begin(), preview.end()), raw.Orientation());
  }
  std::unique_ptr<uint16_t[]> samples;
  const DevelopedSize size = raw.Develop(limits.maxBytes, limits.threads, charge, [&](const DevelopedSize& s) {
    samples.reset(new (std::nothrow) uint16_t[s.Bytes() / 2]);
    if (!samples) throw PictureError("LibRaw: out of memory for its output image");
    return samples.get();
  });
  WidenDeveloped(samples.get(), size, out, limits);
  route = "developed";
  return std::nullopt;
}

void DecodeRaw(ByteSpan data, Picture& out, const PictureLimits& limits) {
  std::string route;
  if (std::optional<InnerJpeg> jpeg = DecodeRawOrPreview(data, out, limits, route))
    DecodeJpegOriented(jpeg->bytes, jpeg->orientation, out, limits);
}

std::optional<InnerJpeg> DecodeRawOrPreviewInHelper(ByteSpan data, Picture& out, const PictureLimits& limits,
                                                    std::string& route) {
  const FileDescriptor copy = SealedCopy(data);
  return DecodeRawInProcess(copy.fd, out, limits, route);
}

std::optional<InnerJpeg> DecodeRawFileOrPreviewInHelper(const PictureFile& file, Picture& out,
                                                        const PictureLimits& limits, std::string& route) {
  return DecodeRawInProcess(file.descriptor(), out, limits, route);
}

void DecodeRawInHelper(ByteSpan data, Picture& out, const PictureLimits& limits) {
  std::string route;
  if (std::optional<InnerJpeg> jpeg = DecodeRawOrPreviewInHelper(data, out, limits, route))
    DecodeJpegOriented(jpeg->bytes, jpeg->orientation, out, limits);
}

}  // namespace keldora
