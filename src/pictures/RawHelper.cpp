/*
 * Decodes a camera RAW file in a separate decoder process and turns its answer into either a
 * camera preview JPEG or a developed picture. Decode starts the process when there is none and
 * retries once with a new one when a request was never taken. Attempt passes the input descriptor
 * with a kDecode request over the channel, then polls the channel and the pidfd: kStarted marks
 * the picture as taken, kCharge charges memory with the deadline paused and replies kGo, and any
 * other kind is the answer. Results come out of the memfd by mapping it, and a worker's buffers
 * keep one process across pictures.
 */
#include "pictures/RawHelper.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "pictures/ConvertBuffers.h"
#include "pictures/MemoryBudget.h"
#include "pictures/RawDecoder.h"
#include "pictures/RawDecoderProgram.h"
#include "pictures/RawHelperProtocol.h"

namespace keldora {

namespace {

using namespace rawhelper;
using Clock = std::chrono::steady_clock;

// Zero or less means the default base of 60 seconds in RawDecoderSeconds.
std::atomic<double> g_baseSecondsForTesting{0};

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

std::string SecondsText(double seconds) {
  char text[32];
  // Whole seconds print without a fraction: 62 gives "62 s", 61.5 gives "61.5 s".
  std::snprintf(text, sizeof text, seconds == std::floor(seconds) ? "%.0f s" : "%.1f s", seconds);
  return text;
}

// How a process that ended without an answer ended.
std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) return "crashed (" + SignalName(WTERMSIG(status)) + ")";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  // Reached by an exit status of 0 without an answer, or any status that is neither an exit nor a
  // signal.
  return "ended without an answer";
}

[[noreturn]] void Fail(const std::string& why) { throw PictureError("the decoder " + why); }

[[noreturn]] void FailSystem(const char* what) { Fail(std::string(what) + " (" + std::strerror(errno) + ")"); }

// A waitMs of 0 only checks; false on timeout or on a poll error other than EINTR, which is
// retried.
bool Readable(int fd, int waitMs) {
  pollfd watched{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&watched, 1, waitMs)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

// When waitpid fails for a reason other than EINTR, the status stays 0.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A request, with the file's descriptor passed along.
bool SendRequest(int channel, const Message& m, int fd) {
  // Room for exactly one descriptor; SCM_RIGHTS makes the kernel give the receiver its own copy of
  // `fd`.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec io{const_cast<Message*>(&m), sizeof m};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t n;
  // MSG_NOSIGNAL turns a peer that has gone into EPIPE instead of a SIGPIPE that would end the
  // converter; only a whole Message sent counts.
  while ((n = ::sendmsg(channel, &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof m);
}

// A development's samples kept in the result's memory between pictures only up to this
// size, as a worker's own buffers are (ConvertBuffers::ReleaseHuge).
constexpr uint64_t kKeepResultAtMost = uint64_t{160} << 20;

// The process's time, which stands still while the converter waits for memory.
class Deadline {
 public:
  explicit Deadline(double seconds) : seconds_(seconds) {}
  // Rounded up, so 0.3 ms left still gives poll 1 ms rather than an early timeout; clamped to 0
  // through INT_MAX.
  int RemainingMs() const {
    const auto left = end() - Clock::now();
    return static_cast<int>(std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, INT_MAX));
  }
  void Pause() { paused_ = Clock::now(); }
  // The paused span moves the start later, so it never counts; the allowance only grows, to the
  // larger of the two.
  void Resume(double seconds) {
    start_ += Clock::now() - paused_;
    seconds_ = std::max(seconds_, seconds);
  }
  double Seconds() const { return seconds_; }

 private:
  Clock::time_point end() const {
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds_));
  }
  Clock::time_point start_ = Clock::now(), paused_;
  double seconds_;
};

// Shared memory mapped read-only, unmapped with the last owner.
struct Mapping {
  void* data = MAP_FAILED;
  size_t size = 0;
  // On failure `data` stays MAP_FAILED, which callers test and the destructor skips.
  Mapping(int fd, uint64_t bytes) : size(static_cast<size_t>(bytes)) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The preview where the process left it, mapped rather than copied.
InnerJpeg ReadPreview(int result, const Message& m) {
  // The size claimed must lie within what the memfd holds and fit in size_t.
  if (m.bytes == 0 || m.bytes > SizeOf(result) || m.bytes > SIZE_MAX) Fail("sent a preview it did not write");
  auto mapped = std::make_shared<const Mapping>(result, m.bytes);
  if (mapped->data == MAP_FAILED) throw PictureError("out of memory for the preview");
  // The shared mapping travels with the span, keeping the pages mapped while any copy of the
  // InnerJpeg lives.
  return {ByteSpan(static_cast<const uint8_t*>(mapped->data), mapped->size), m.orientation, mapped};
}

void ReadDeveloped(int result, const Message& m, Picture& out, const ConversionContext& limits) {
  const DevelopedSize size{m.width, m.height, m.colors};
  // The memfd must hold exactly the samples: 4000 x 3000 with 3 colours is 72,000,000 bytes on
  // both counts.
  if (m.width <= 0 || m.height <= 0 || (m.colors != 1 && m.colors != 3) || m.bytes != size.Bytes() ||
      SizeOf(result) != size.Bytes())
    Fail("sent a picture it did not write");
  const Mapping samples(result, size.Bytes());
  if (samples.data == MAP_FAILED) throw PictureError("out of memory for the developed picture");
  WidenDeveloped(static_cast<const uint16_t*>(samples.data), size, out, limits);
}

}  // namespace

double RawDecoderSeconds(uint64_t sensorPixels) {
  const double base = g_baseSecondsForTesting.load();
  // A 24-megapixel sensor gets 60 + 24 = 84 seconds.
  return (base > 0 ? base : 60.0) + static_cast<double>(sensorPixels) / 1e6;
}

void SetRawDecoderBaseSecondsForTesting(double seconds) { g_baseSecondsForTesting.store(seconds); }

RawDecoderProcess::~RawDecoderProcess() { Stop(); }

void RawDecoderProcess::Start() {
  StartedDecoder started = StartRawDecoder();
  pid_ = started.pid;
  exited_ = std::move(started.exited);
  channel_ = std::move(started.channel);
  result_ = std::move(started.result);
}

int RawDecoderProcess::Finish(int waitMs) {
  // Waits up to waitMs for the pidfd, then kills; reaping afterwards leaves no zombie either way.
  if (!Readable(exited_.fd, waitMs)) ::kill(pid_, SIGKILL);
  const int status = Reap(pid_);
  pid_ = -1;
  exited_ = FileDescriptor();
  channel_ = FileDescriptor();
  result_ = FileDescriptor();
  return status;
}

void RawDecoderProcess::Stop() {
  if (pid_ < 0) return;
  // With our end closed the process sees no further requests; Finish kills it after 2 seconds.
  channel_ = FileDescriptor();  // no more requests: the process ends
  Finish(2000);
}

std::optional<InnerJpeg> RawDecoderProcess::Decode(int input, Picture& out, const ConversionContext& limits,
                                                   std::string& route) {
  // A process kept from an earlier picture may have ended since (killed from outside): a
  // request it never took is handed to a new one.
  for (int attempt = 0;; ++attempt) {
    // A kept process that has ended is reaped first, so Start gets a fresh one.
    if (pid_ >= 0 && Readable(exited_.fd, 0)) Stop();
    if (pid_ < 0) Start();
    if (std::optional<InnerJpeg> jpeg; Attempt(input, out, limits, route, jpeg)) return jpeg;
    // The first failed attempt loops once more with a new process; a second failure throws with
    // the reason Attempt left.
    if (attempt > 0) Fail(endedEarly_ + " before it took the picture");
  }
}

bool RawDecoderProcess::Attempt(int input, Picture& out, const ConversionContext& limits, std::string& route,
                                std::optional<InnerJpeg>& jpeg) {
  // Taken before the request so that a SIGBUS later can be told apart as a file shortened
  // meanwhile.
  const uint64_t inputBytes = SizeOf(input);
  Message request;
  request.kind = Kind::kDecode;
  request.limit = limits.maxBytes;
  request.threads = std::max(1u, limits.cores);
  bool started = false;
  if (!SendRequest(channel_.fd, request, input)) {
    endedEarly_ = "could not be reached";
    Stop();
    return false;
  }

  // The base allowance only; kCharge messages add the sensor's share once the process knows it.
  Deadline deadline(RawDecoderSeconds(0));
  // The process ended in the middle of the picture.
  auto ended = [&] {
    // Before kStarted this returns false, letting Decode retry with a new process; after it, the
    // failure throws.
    const int status = Finish(deadline.RemainingMs());
    // Its mapping of a file shortened meanwhile reads past the end.
    if (started && WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS && SizeOf(input) < inputBytes)
      throw PictureError("the file was shortened while it was read");
    if (started) Fail(HowItEnded(status));
    endedEarly_ = HowItEnded(status);
    return false;
  };
  std::optional<Message> answer;
  std::string reason;
  std::vector<char> packet(sizeof(Message) + kMaxReason);
  while (!answer) {
    pollfd watched[2] = {{channel_.fd, POLLIN, 0}, {exited_.fd, POLLIN, 0}};
    const int ready = ::poll(watched, 2, deadline.RemainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) FailSystem("could not be watched");
    if (ready == 0) {
      Finish(0);
      Fail("timed out (after " + SecondsText(deadline.Seconds()) + ")");
    }
    // Only the pidfd is readable: the process is gone without sending anything.
    if (!watched[0].revents) return ended();  // gone without a word
    const ssize_t n = ::recv(channel_.fd, packet.data(), packet.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A zero-length read (peer closed) or a short packet is treated as the process having ended.
    if (n < static_cast<ssize_t>(sizeof(Message))) return ended();
    Message m;
    std::memcpy(&m, packet.data(), sizeof m);
    if (m.kind == Kind::kStarted) {
      started = true;
    } else if (m.kind == Kind::kCharge) {
      // The ticket may block until memory frees, which must not use up the decoding time.
      deadline.Pause();
      if (limits.ticket) limits.ticket->Charge(m.bytes);
      deadline.Resume(RawDecoderSeconds(m.pixels));
      Message go;
      go.kind = Kind::kGo;
      ::send(channel_.fd, &go, sizeof go, MSG_NOSIGNAL);  // a process gone by now shows above
    } else {
      answer = m;
      // The reason is whatever text follows the Message in the same packet.
      reason.assign(packet.data() + sizeof m, static_cast<size_t>(n) - sizeof m);
    }
  }

  switch (answer->kind) {
    case Kind::kPreview:
      route = "camera preview";
      jpeg = ReadPreview(result_.fd, *answer);
      return true;
    case Kind::kDeveloped:
      ReadDeveloped(result_.fd, *answer, out, limits);
      // Results above 160 MiB are freed by truncating the memfd; smaller ones keep their memory
      // for the next picture.
      if (answer->bytes > kKeepResultAtMost) ::ftruncate(result_.fd, 0);
      route = "developed";
      return true;
    case Kind::kRefused:
      // The process is stopped on every refusal, so the next Decode starts a fresh one.
      Stop();
      throw PictureError(reason);
    case Kind::kOutOfMemory:
      Stop();
      Fail("ran out of memory (limit " + std::to_string(limits.maxBytes) + " bytes)");
    default:
      Stop();
      Fail("sent an answer of an unknown kind");
  }
}

std::optional<InnerJpeg> DecodeRawInProcess(int input, Picture& out, const ConversionContext& limits, std::string& route) {
  // Without buffers each picture gets a temporary process, stopped by its destructor when Decode
  // returns or throws.
  if (!limits.buffers) return RawDecoderProcess().Decode(input, out, limits, route);
  // Kept in the worker's buffers, the process is reused from picture to picture.
  std::unique_ptr<RawDecoderProcess>& process = limits.buffers->rawDecoder;
  if (!process) process = std::make_unique<RawDecoderProcess>();
  return process->Decode(input, out, limits, route);
}

}  // namespace keldora
