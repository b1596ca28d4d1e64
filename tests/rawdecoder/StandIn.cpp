// A stand-in for keldora-raw-decoder, started by the tests in its place: it is the real
// decoder, except for a file that starts with one of the words below, on which it ends the
// way the converter must survive.
//   crash SIGSEGV | crash SIGABRT | crash SIGBUS   dies of that signal
//   hang                                         never answers
//   memory                                       allocates beyond its address-space limit
//   exit 3                                       ends with that status, without an answer
//   silent                                       ends with 0, without an answer
//   answer then die                              answers with the file as its preview, then ends
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <pthread.h>
#include <unistd.h>

#include "pictures/RawHelperChild.h"

using namespace keldora::rawhelper;

namespace {

bool Starts(keldora::ByteSpan bytes, std::string_view word) {
  return bytes.size() >= word.size() && std::memcmp(bytes.data(), word.data(), word.size()) == 0;
}

uint64_t ThreadStack() {
  pthread_attr_t attr;
  size_t bytes = 0;
  pthread_getattr_default_np(&attr);
  pthread_attr_getstacksize(&attr, &bytes);
  pthread_attr_destroy(&attr);
  return bytes;
}

void Misbehave(ParentChannel& parent, const Job& job) {
  const keldora::ByteSpan bytes = job.bytes();
  // The signal's own end, not a sanitizer's report of it.
  for (const int s : {SIGSEGV, SIGABRT, SIGBUS}) std::signal(s, SIG_DFL);
  if (Starts(bytes, "crash SIGSEGV")) std::raise(SIGSEGV);
  if (Starts(bytes, "crash SIGABRT")) std::abort();
  if (Starts(bytes, "crash SIGBUS")) std::raise(SIGBUS);
  if (Starts(bytes, "hang")) {
    ::close(STDERR_FILENO);  // whoever reads the program's output is not kept waiting by it
    for (;;) ::pause();
  }
  if (Starts(bytes, "exit 3")) std::_Exit(3);
  if (Starts(bytes, "silent")) std::_Exit(0);
  if (Starts(bytes, "answer then die")) {
    parent.WritePreview(bytes);
    parent.SendPreview(bytes.size(), 1);
    std::_Exit(0);
  }
  if (Starts(bytes, "memory")) {
    // All the address space this picture may add, and more, in one block.
    const uint64_t beyond =
        AddressSpaceLimit(0, job.maxBytes(), bytes.size(), job.threads(), ThreadStack()) + (uint64_t{64} << 20);
    static char* volatile block;  // not an allocation the compiler may leave out
    block = new char[beyond];
    delete[] block;
    parent.SendRefused("allocated " + std::to_string(beyond) + " bytes: no address-space limit");
    return;
  }
  Decode(parent, job);
}

}  // namespace

int main(int argc, char** argv) {
  if (!StartChild(argc, argv)) return 2;
  return Serve(Misbehave);
}
