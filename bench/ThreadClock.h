// CPU time of this thread, user and system: on a machine shared with other work,
// time spent waiting for a core would otherwise swamp the differences.
#pragma once

#include <ctime>

inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
