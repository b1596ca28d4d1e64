#include "pictures/RawHelperChild.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"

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

bool ParsePid(std::string_view arg, pid_t& pid) {
  constexpr std::string_view kName = "--parent=";
  if (!arg.starts_with(kName)) return false;
  arg.remove_prefix(kName.size());
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), pid);
  return ec == std::errc() && end == arg.data() + arg.size() && pid > 0;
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

// Memory handed out for the first time costs a page fault for each page touched, about
// ten times what mapping the same pages in one call costs. A decoder process starts with
// none: blocks below this size come from the allocator's heap, which the process fills
// with mapped pages before LibRaw asks for them, and keeps when they are freed.
constexpr size_t kHeapBlocksBelow = size_t{32} << 20;
// LibRaw's own state, 750 KB in one block, and what identifying a file takes besides.
constexpr size_t kStartHeapBytes = size_t{2} << 20;
// Freed memory the process keeps for its next picture, as the converter keeps its own.
constexpr size_t kKeepHeapBytes = size_t{512} << 20;

void MapHeapAhead(size_t bytes) {
  if (bytes == 0 || bytes >= kHeapBlocksBelow) return;
  void* block = std::malloc(bytes);
  if (!block) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  std::free(block);
}

uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The address space the process maps now.
uint64_t MappedBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A picture may map its limit and its file beyond what the process maps already; the
// hard limit stays, so that the next picture can have its own.
void LimitAddressSpace(uint64_t maxBytes, uint64_t fileBytes, unsigned threads) {
  if (!kLimitAddressSpace) return;
  rlimit space {};
  ::getrlimit(RLIMIT_AS, &space);
  const uint64_t bytes = AddressSpaceLimit(MappedBytes(), maxBytes, fileBytes, threads, ThreadStackBytes());
  space.rlim_cur = space.rlim_max == RLIM_INFINITY ? bytes : std::min<uint64_t>(bytes, space.rlim_max);
  ::setrlimit(RLIMIT_AS, &space);
}

// One request: the message and the file's descriptor with it. False at the channel's end.
bool ReceiveRequest(Message& m, FileDescriptor& file) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec io{&m, sizeof m};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(kChannelFd, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&file.fd, CMSG_DATA(c), sizeof(int));
  return n == static_cast<ssize_t>(sizeof m) && m.kind == Kind::kDecode && file.fd >= 0;
}

}  // namespace

bool StartChild(int argc, char** argv) {
  pid_t parent = 0;
  if (argc != 2 || !ParsePid(argv[1], parent)) {
    std::fprintf(stderr, "%s decodes camera RAW files for keldora-gallery and keldora-gallery-maker, which start it\n",
                 kProgram);
    return false;
  }
  // Killed with its parent; a parent gone before this took effect is seen as a new one.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlocksBelow));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeepHeapBytes));
  MapHeapAhead(kStartHeapBytes);
  return true;
}

Job::Job(int fd, uint64_t maxBytes, unsigned threads) : maxBytes_(maxBytes), threads_(std::max(1u, threads)) {
  size_ = SizeOf(fd);
  if (size_ == 0) return;
  // Read through the page cache the file is already in; RawDecoder maps the parts LibRaw
  // is about to read in one go.
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) throw PictureError(std::string("cannot map the file: ") + std::strerror(errno));
  data_ = static_cast<const uint8_t*>(p);
}

Job::~Job() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

void ParentChannel::Send(const Message& message, const std::string& text) {
  std::vector<char> packet(sizeof message + std::min(text.size(), kMaxReason));
  std::memcpy(packet.data(), &message, sizeof message);
  std::memcpy(packet.data() + sizeof message, text.data(), packet.size() - sizeof message);
  while (::send(kChannelFd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) ::_exit(0);  // no one to tell
  }
}

void ParentChannel::Charge(uint64_t bytes, uint64_t pixels, uint64_t heapAhead) {
  if (bytes == 0) return;
  MapHeapAhead(static_cast<size_t>(std::min<uint64_t>(heapAhead, kHeapBlocksBelow)));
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

void ParentChannel::WritePreview(ByteSpan jpeg) {
  for (size_t done = 0; done < jpeg.size();) {
    const ssize_t n = ::pwrite(kResultFd, jpeg.data() + done, jpeg.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::bad_alloc();  // shared memory refused
    done += static_cast<size_t>(n);
  }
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

void ParentChannel::ReleaseResult() {
  if (result_) ::munmap(result_, resultBytes_);
  result_ = nullptr;
}

void ParentChannel::SendStarted() {
  Message m;
  m.kind = Kind::kStarted;
  Send(m);
}

void ParentChannel::SendPreview(uint64_t bytes, int orientation) {
  Message m;
  m.kind = Kind::kPreview;
  m.bytes = bytes;
  m.orientation = orientation;
  Send(m);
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

int Serve(const std::function<void(ParentChannel&, const Job&)>& decode) {
  Message request;
  FileDescriptor file;
  while (ReceiveRequest(request, file)) {
    ParentChannel parent;
    parent.SendStarted();
    LimitAddressSpace(request.limit, SizeOf(file.fd), request.threads);
    try {
      const Job job(file.fd, request.limit, request.threads);
      file = FileDescriptor();
      decode(parent, job);
    } catch (const RawOutOfMemory&) {
      parent.ReleaseResult();
      parent.SendOutOfMemory();
    } catch (const std::bad_alloc&) {
      parent.ReleaseResult();
      parent.SendOutOfMemory();
    } catch (const PictureError& e) {
      parent.ReleaseResult();
      parent.SendRefused(e.what());
    }
    file = FileDescriptor();
  }
  return 0;
}

void Decode(ParentChannel& parent, const Job& job) {
  // LibRaw is closed before the answer goes, so that a heap it damaged shows when its
  // memory is freed, as a crash, rather than in a picture.
  std::optional<DevelopedSize> developed;
  uint64_t previewBytes = 0;
  int orientation = 1;
  {
    RawDecoder raw(job.bytes());
    // The preview's charge is LibRaw's copy and ours, which here is the result's memory.
    const ByteSpan preview = raw.TakePreview([&](uint64_t bytes) { parent.Charge(bytes, 0, bytes / 2); });
    if (!preview.empty()) {
      parent.WritePreview(preview);
      previewBytes = preview.size();
      orientation = raw.Orientation();
    } else {
      developed = raw.Develop(
          job.maxBytes(), job.threads(), [&](uint64_t bytes) { parent.Charge(bytes, raw.SensorPixels()); },
          [&](const DevelopedSize& s) { return parent.DevelopedMemory(s); });
    }
  }
  parent.ReleaseResult();
  if (developed) parent.SendDeveloped(*developed);
  else parent.SendPreview(previewBytes, orientation);
}

}  // namespace keldora::rawhelper
