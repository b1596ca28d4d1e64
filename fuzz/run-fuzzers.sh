#!/usr/bin/env bash
# Runs the fuzz targets, two at a time, each for a fixed time on its seeds.
# Usage: fuzz/run-fuzzers.sh [--build-dir DIR] [--work DIR] [--seconds N] [--parallel N] [--keep-going] [TARGET...]
#   DIR      a build configured with -DKELDORA_FUZZ=ON (default: build-sanitize beside fuzz/)
#   --work   keeps the grown corpora, the seeds and any crashing input (default: DIR/fuzz-work)
#   --keep-going  a long run: carry on past findings (each kept in the artifacts folder)
#   TARGET   a reader's id in the format table (DIR/fuzz-readers.txt lists them: bmp png ...),
#            content, export, pages or convert (default: all)
# Exits non-zero when any target finds a crash, a leak, a hang or a memory blow-up; the
# input that did it is left in WORK/artifacts/TARGET/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build-sanitize
work=
seconds=30
parallel=2
keep_going=
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --keep-going) keep_going="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1"; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
build=$(cd "$build" && pwd)
work=${work:-$build/fuzz-work}
readers=$build/fuzz-readers.txt
[ -f "$readers" ] || { echo "run-fuzzers: $readers is missing: configure $build first" >&2; exit 1; }
[ ${#targets[@]} -gt 0 ] || targets=($(cut -d' ' -f1 "$readers") content export pages convert)
mkdir -p "$work"
[ -d "$work/seeds" ] || bash "$here/make-seeds.sh" "$work/seeds" "$build"

run_one() {
  local t=$1 max_len=262144
  case $t in export|pages) max_len=16384 ;; convert) max_len=65536 ;; esac
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/seeds/$t"
  # LibRaw's leaks of libjpeg handles are suppressed by LibRaw's frame, which only a full
  # unwind of each allocation finds (libjpeg keeps no frame pointers).
  local asan=${ASAN_OPTIONS:-}
  [ "$t" = raw ] && asan="${asan:+$asan:}fast_unwind_on_malloc=0"
  # Memory is capped per process and per allocation; one input may take at most 10 s.
  if ASAN_OPTIONS=$asan "$build/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
       -max_len=$max_len -print_final_stats=1 $keep_going -artifact_prefix="$work/artifacts/$t/" \
       "$work/corpus/$t" "$work/seeds/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -oE '^#[0-9]+' "$work/$t.log" | tail -1 | tr -d '#') runs," \
         "$(grep -oE 'cov: [0-9]+' "$work/$t.log" | tail -1), corpus $(ls "$work/corpus/$t" | wc -l)"
  else
    echo "fuzz_$t: FAILED, see $work/$t.log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$work/$t.log" | head -5 >&2
    return 1
  fi
}
export -f run_one
export build work seconds keep_going
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
