#include "pictures/PictureFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "base/SystemPath.h"
#include "pictures/Picture.h"

namespace keldora {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "of another kind";
}

// Up to `size` bytes of the file into `into`, which is not cleared first: every byte kept
// is read. Returns how many bytes came before the end of the file.
size_t ReadAll(int fd, size_t size, std::unique_ptr<uint8_t[]>& into) {
  into.reset(new (std::nothrow) uint8_t[size]);
  if (!into) throw PictureError("out of memory reading the file");
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, into.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PictureError(std::string("read error: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// A mapped file that another program shortens under us raises SIGBUS on the first read
// past its new end, which would end the whole build. The live mappings are listed in a
// fixed table the handler can read without locks; a fault inside one gets fresh zero
// pages from the fault to the mapping's end, and the mapping is marked damaged so its
// picture fails. Faults anywhere else go to whatever handled SIGBUS before us.
// The table and the saved disposition are process-wide by nature: a signal's are.
constexpr int kMappingSlots = 1024;
enum : int { kSlotFree = 0, kSlotBusy = 1, kSlotLive = 2 };

struct MappingSlot {
  std::atomic<int> state{kSlotFree};
  std::atomic<uintptr_t> begin{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> damaged{false};
};

MappingSlot g_mappings[kMappingSlots];
struct sigaction g_previousBusHandler;
uintptr_t g_pageSize = 4096;
std::atomic<void (*)(const std::string&)> g_openedHook{nullptr};

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool CoverWithZeroPages(uintptr_t address) {
  for (MappingSlot& slot : g_mappings) {
    if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
    const uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const uintptr_t end = begin + slot.size.load(std::memory_order_relaxed);
    if (address < begin || address >= end) continue;
    const uintptr_t from = address & ~(g_pageSize - 1);
    void* p = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) return false;
    slot.damaged.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void OnBusError(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (CoverWithZeroPages(reinterpret_cast<uintptr_t>(info->si_addr))) {
    errno = savedErrno;
    return;  // the read is retried and finds zeros
  }
  const struct sigaction& previous = g_previousBusHandler;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    // The default: the fault repeats on return (or the pending signal is taken) and ends
    // the process as it would have without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
  }
  errno = savedErrno;
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<uintptr_t>(page);
    ::sigaction(SIGBUS, nullptr, &g_previousBusHandler);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

// A free slot for the mapping, or -1 when the table is full (the file is then read).
int ListMapping(const void* begin, size_t size) {
  for (int i = 0; i < kMappingSlots; ++i) {
    MappingSlot& slot = g_mappings[i];
    int expected = kSlotFree;
    if (!slot.state.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acquire)) continue;
    slot.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_relaxed);
    slot.size.store(size, std::memory_order_relaxed);
    slot.damaged.store(false, std::memory_order_relaxed);
    slot.state.store(kSlotLive, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

void SetPictureOpenedHookForTesting(void (*hook)(const std::string& path)) { g_openedHook.store(hook); }

void PictureFile::Unmap() {
  if (!mapped_) return;
  // Off the handler's list before the pages go, so it never maps over a range reused by now.
  if (slot_ >= 0) g_mappings[slot_].state.store(kSlotBusy, std::memory_order_release);
  ::munmap(const_cast<uint8_t*>(data_), size_);
  if (slot_ >= 0) g_mappings[slot_].state.store(kSlotFree, std::memory_order_release);
  mapped_ = false;
  slot_ = -1;
}

bool PictureFile::damaged() const {
  return shortened_ || (slot_ >= 0 && g_mappings[slot_].damaged.load(std::memory_order_relaxed));
}

PictureFile::~PictureFile() { Unmap(); }

PictureFile::PictureFile(PictureFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      slot_(std::exchange(other.slot_, -1)),
      shortened_(std::exchange(other.shortened_, false)),
      copy_(std::move(other.copy_)),
      descriptor_(std::move(other.descriptor_)) {}

PictureFile& PictureFile::operator=(PictureFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    slot_ = std::exchange(other.slot_, -1);
    shortened_ = std::exchange(other.shortened_, false);
    copy_ = std::move(other.copy_);
    descriptor_ = std::move(other.descriptor_);
  }
  return *this;
}

PictureFile PictureFile::Open(std::string_view path, Take take) {
  // O_NONBLOCK only matters for what is refused below; reads of regular files never block on it.
  FileDescriptor file{::open(SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) throw PictureError(errno == ENOENT ? std::string("not found") : std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw PictureError(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw PictureError("not a regular file (" + KindOf(st.st_mode) + ")");
  PictureFile result;
  result.descriptor_ = std::move(file);
  if (st.st_size <= 0) return result;
  const size_t size = static_cast<size_t>(st.st_size);
  const auto hook = g_openedHook.load();
  if (take == Take::kDescriptorOnly) {
    result.size_ = size;
    if (hook) hook(std::string(path));
    return result;
  }
  const int fd = result.descriptor_.fd;
  // Files up to the allocator's own mapping threshold are read into memory it hands out
  // again for the next picture. Mapping each file and unmapping it after stops every other
  // core of the build for a TLB flush: eight workers did a tenth less work so. Larger files
  // are mapped, so that a reader that refuses one after its header has cost little; one
  // that cannot be mapped (or watched) is read as well.
  constexpr size_t kReadAtMost = size_t{32} << 20;
  if (size > kReadAtMost) {
    InstallBusErrorHandler();
    // The decoders read the whole file: its pages are mapped in one go rather than by a
    // fault every few pages. Not for very large files, which a reader may refuse after
    // their header.
    constexpr size_t kPopulateAtMost = size_t{64} << 20;
    const int populate = size <= kPopulateAtMost ? MAP_POPULATE : 0;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (p != MAP_FAILED) {
      const int slot = ListMapping(p, size);
      if (slot >= 0) {
        result.data_ = static_cast<const uint8_t*>(p);
        result.size_ = size;
        result.mapped_ = true;
        result.slot_ = slot;
        if (hook) hook(std::string(path));
        return result;
      }
      ::munmap(p, size);  // no room to watch it
    }
  }
  if (hook) hook(std::string(path));
  result.size_ = ReadAll(fd, size, result.copy_);
  result.data_ = result.copy_.get();
  result.shortened_ = result.size_ < size;
  return result;
}

}  // namespace keldora
