#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test there, then runs each fuzz target for a short fixed time on its seeds.
# Usage: scripts/test-sanitized.sh [FUZZ_SECONDS]   (default 30; 0 skips the fuzzers)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
bash "$here/scripts/install-deps.sh" --sanitize
build=$here/build-sanitize
# CI fails on any compiler warning; a local build only shows them.
werror=OFF
[ "${CI:-}" = true ] && werror=ON
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELDORA_FUZZ=ON -DKELDORA_TESTS=ON -DKELDORA_WERROR=$werror >/dev/null
cmake --build "$build"

# Any report fails the test. A single allocation beyond 1 GiB is a fault here: no test
# needs one, and a crafted header must be refused before it asks.
export ASAN_OPTIONS=max_allocation_size_mb=1024:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan-suppressions.txt
(cd "$build" && ctest --output-on-failure -j"$(nproc)")

if [ "$seconds" != 0 ]; then
  bash "$here/fuzz/run-fuzzers.sh" --build-dir "$build" --seconds "$seconds"
fi
