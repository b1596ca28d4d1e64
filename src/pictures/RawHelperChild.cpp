#include "pictures/RawHelperChild.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldora::rawhelper {

namespace {

// AddressSanitizer reserves terabytes of address space for its shadow memory: under it the
// process runs without an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

template <class T>
bool ParseOption(std::string_view arg, std::string_view name, T& value) {
  if (!arg.starts_with(name)) return false;
  arg.remove_prefix(name.size());
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
  return ec == std::errc() && end == arg.data() + arg.size();
}

// The stack each of LibRaw's threads gets: glibc's default, from the stack's resource limit.
uint64_t ThreadStackBytes() {
  pthread_attr_t attr;
  size_t bytes = 0;
  if (::pthread_getattr_default_np(&attr) != 0) return uint64_t{32} << 20;
  ::pthread_attr_getstacksize(&attr, &bytes);
  ::pthread_attr_destroy(&attr);
  return bytes;
}

uint64_t InputSize() {
  struct stat st {};
  return ::fstat(kInputFd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

std::optional<Request> StartChild(int argc, char** argv) {
  Request request;
  bool parent = false, limit = false, threads = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (ParseOption(arg, "--parent=", request.parent)) parent = true;
    else if (ParseOption(arg, "--limit=", request.maxBytes)) limit = true;
    else if (ParseOption(arg, "--threads=", request.threads)) threads = true;
    else parent = limit = threads = false, i = argc;
  }
  if (!parent || !limit || !threads || request.parent <= 0 || request.threads == 0) {
    std::fprintf(stderr, "%s decodes camera RAW files for keldora-gallery and keldora-gallery-maker, which start it\n",
                 kProgram);
    return std::nullopt;
  }
  // Killed with its parent; a parent gone before this took effect is seen as a new one.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != request.parent) ::_exit(0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (kLimitAddressSpace) {
    const uint64_t bytes = AddressSpaceLimit(request.maxBytes, InputSize(), request.threads, ThreadStackBytes());
    const rlimit space{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &space);
  }
  return request;
}

Input::Input() {
  size_ = InputSize();
  if (size_ == 0) return;
  // Read through the page cache the file is already in, pages as LibRaw reaches them.
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, kInputFd, 0);
  if (p == MAP_FAILED) throw PictureError(std::string("cannot map the file: ") + std::strerror(errno));
  data_ = static_cast<const uint8_t*>(p);
}

Input::~Input() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

ParentChannel::~ParentChannel() {
  if (result_) ::munmap(result_, resultBytes_);
}

void ParentChannel::Send(const Message& message, const std::string& text) {
  std::vector<char> packet(sizeof message + std::min(text.size(), kMaxReason));
  std::memcpy(packet.data(), &message, sizeof message);
  std::memcpy(packet.data() + sizeof message, text.data(), packet.size() - sizeof message);
  while (::send(kChannelFd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) ::_exit(0);  // no one to tell
  }
}

void ParentChannel::Charge(uint64_t bytes, uint64_t pixels) {
  if (bytes == 0) return;
  Message m;
  m.kind = Kind::kCharge;
  m.bytes = bytes;
  m.pixels = pixels;
  Send(m);
  Message reply;
  ssize_t n;
  while ((n = ::recv(kChannelFd, &reply, sizeof reply, 0)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof reply) || reply.kind != Kind::kGo) ::_exit(0);
}

void ParentChannel::SendPreview(ByteSpan jpeg, int orientation) {
  for (size_t done = 0; done < jpeg.size();) {
    const ssize_t n = ::write(kResultFd, jpeg.data() + done, jpeg.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::bad_alloc();  // shared memory refused
    done += static_cast<size_t>(n);
  }
  Message m;
  m.kind = Kind::kPreview;
  m.bytes = jpeg.size();
  m.orientation = orientation;
  Send(m);
}

uint16_t* ParentChannel::DevelopedMemory(const DevelopedSize& size) {
  const uint64_t bytes = size.Bytes();
  if (bytes == 0 || bytes > SIZE_MAX || ::ftruncate(kResultFd, static_cast<off_t>(bytes)) != 0) throw std::bad_alloc();
  // Every page is written by LibRaw next: mapped in one go.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, kResultFd, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  result_ = p;
  resultBytes_ = bytes;
  return static_cast<uint16_t*>(p);
}

void ParentChannel::SendDeveloped(const DevelopedSize& size) {
  Message m;
  m.kind = Kind::kDeveloped;
  m.width = size.width;
  m.height = size.height;
  m.colors = size.colors;
  m.bytes = size.Bytes();
  Send(m);
}

void ParentChannel::SendRefused(const std::string& reason) {
  Message m;
  m.kind = Kind::kRefused;
  Send(m, reason);
}

void ParentChannel::SendOutOfMemory() {
  Message m;
  m.kind = Kind::kOutOfMemory;
  Send(m);
}

int RunDecoder(const Request& request) {
  ParentChannel parent;
  try {
    // LibRaw is closed before the process ends, so that a heap it damaged shows when its
    // memory is freed: the converter takes an answer only from a process that then exits.
    const Input input;
    RawDecoder raw(input.bytes());
    const ByteSpan preview = raw.TakePreview([&](uint64_t bytes) { parent.Charge(bytes); });
    if (!preview.empty()) {
      parent.SendPreview(preview, raw.Orientation());
      return 0;
    }
    const DevelopedSize size = raw.Develop(
        request.maxBytes, request.threads, [&](uint64_t bytes) { parent.Charge(bytes, raw.SensorPixels()); },
        [&](const DevelopedSize& s) { return parent.DevelopedMemory(s); });
    parent.SendDeveloped(size);
  } catch (const RawOutOfMemory&) {
    parent.SendOutOfMemory();
  } catch (const std::bad_alloc&) {
    parent.SendOutOfMemory();
  } catch (const PictureError& e) {
    parent.SendRefused(e.what());
  }
  return 0;
}

}  // namespace keldora::rawhelper
