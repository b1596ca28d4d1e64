#!/usr/bin/env bash
# One export line of SIZE megabytes, two ways: as the picture's name (a path of one name of
# SIZE million characters, which can name no file) and as the caption of a short path.
# Times the whole build of each with the command line, in interleaved rounds, with its CPU
# time and peak memory, checks what it wrote, and prints the medians against the targets:
# the name at most 2 x the caption's time, and peak memory at most 3 x the export's size.
# The status lines and problems (each holding the name once, for the name) go to files,
# then, as a second set, to /dev/null. --also runs another build of the program (an older
# commit, say) in the same rounds.
#
#   bash bench/long-name-bench.sh [--size MB] [--rounds N] [--dir DIR] [--no-build] [--build-dir DIR]
#                                 [--also BINARY]
#
# Debian 12 or 13. The exports, outputs and status lines are in a folder under DIR, by
# default /dev/shm (a tmpfs).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$PWD
BUILD=build
SIZE=200
ROUNDS=5
DO_BUILD=1
ALSO=
PARENT=/dev/shm
usage() {
  echo "usage: bash bench/long-name-bench.sh [--size MB] [--rounds N] [--dir DIR] [--no-build] [--build-dir DIR] [--also BINARY]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --size) SIZE=$2; shift ;;
    --rounds) ROUNDS=$2; shift ;;
    --dir) PARENT=$2; shift ;;
    --no-build) DO_BUILD=0 ;;
    --build-dir) BUILD=$2; shift ;;
    --also) ALSO=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $SIZE =~ ^[1-9][0-9]*$ && $ROUNDS =~ ^[1-9][0-9]*$ ]] || usage
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
say() { printf '%s\n' "$*" >&2; }

if [ $DO_BUILD -eq 1 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j4 --target keldora-gallery >/dev/null
fi
BIN=$BUILD/keldora-gallery
for tool in "$BIN" ${ALSO:+"$ALSO"} /usr/bin/time; do
  [ -x "$tool" ] || { say "long-name-bench.sh: $tool is missing"; exit 1; }
done

WORK=$(mktemp -d "$PARENT/keldora-long-name.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
chars=$((SIZE * 1000000))
long() { head -c "$chars" /dev/zero | tr '\0' "$1"; }
# The same length both ways: the name's line has "x" for its caption, the caption's line
# a one-letter name.
{ printf '"%s/' "$WORK"; long n; printf '.jpg","x"\n'; } > "$WORK/name.txt"
{ printf '"%s/a.jpg","' "$WORK"; long c; printf '"\n'; } > "$WORK/caption.txt"
exportBytes=$(stat -c %s "$WORK/name.txt")

# Wall seconds, CPU seconds (user + system) and peak RSS in KiB of one build, from an empty
# output folder and cache, its status lines and problems into files or /dev/null.
measure() { # BINARY CASE files|null
  rm -rf "$WORK/out" "$WORK/cache" "$WORK/status" "$WORK/problems"
  local start end status=$WORK/status problems=$WORK/problems
  [ "$3" = null ] && status=/dev/null problems=/dev/null
  start=$(date +%s.%N)
  XDG_CACHE_HOME=$WORK/cache /usr/bin/time -f '%U %S %M' -o "$WORK/time" \
    "$1" "$WORK/$2.txt" "$WORK/out" --jobs 1 >"$status" 2>"$problems" ||
    { say "long-name-bench.sh: $1 failed on the $2"; exit 1; }
  end=$(date +%s.%N)
  check "$2" "$3"
  read -r u s m < <(tail -1 "$WORK/time")
  awk -v a="$start" -v b="$end" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.3f %.2f %d\n", b - a, u + s, m }'
}
# What each build must have written: the page's size (the name is on it three times: both
# links and the label), and when kept, the status lines and the reason.
check() { # CASE files|null
  local page=$WORK/out/index.html lines=1 want
  if [ "$1" = name ]; then
    want=$(( chars * 3 + 421 ))
    if [ "$2" = files ]; then
      lines=$(( $(stat -c %s "$WORK/status") == chars + 59 ))
      grep -q 'File name too long$' "$WORK/problems" || { say "the name's build gave no reason"; exit 1; }
    fi
  else
    want=$(( chars + 423 ))
    [ "$2" = files ] && ! cmp -s "$WORK/status" <(printf 'Converting a\n...failed to open the file\nCreating index.html\n') &&
      lines=0
  fi
  [ "$lines" = 1 ] || { say "the $1's build wrote other status lines"; exit 1; }
  [ "$(stat -c %s "$page")" = "$want" ] || { say "the $1's index.html is $(stat -c %s "$page") bytes, not $want"; exit 1; }
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

binaries=("$BIN")
[ -n "$ALSO" ] && binaries+=("$ALSO")
say "== $ROUNDS rounds, export of $exportBytes bytes, in $WORK"
: > "$WORK/results"
for ((r = 1; r <= ROUNDS; ++r)); do
  # Every other round the other way round, so neither case always follows the other.
  cases=(name caption)
  [ $((r % 2)) -eq 0 ] && cases=(caption name)
  for lines in files null; do
    for b in "${!binaries[@]}"; do
      for c in "${cases[@]}"; do
        read -r wall cpu rss < <(measure "${binaries[$b]}" "$c" $lines)
        echo "$b $lines $c $wall $cpu $rss" >> "$WORK/results"
        say "round $r: ${binaries[$b]} $c, lines to $lines: $wall s, CPU $cpu s, $((rss / 1024)) MiB"
      done
    done
  done
done

pick() { awk -v b="$1" -v l="$2" -v c="$3" -v f="$4" '$1 == b && $2 == l && $3 == c { print $f }' "$WORK/results" | median; }
echo "Long name against long caption: one export line of $exportBytes bytes, medians of $ROUNDS interleaved rounds"
echo "Machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${!binaries[@]}"; do
  printf '\n%s\n  %-30s %8s %8s %14s %10s\n' "${binaries[$b]}" "" "wall s" "CPU s" "peak RSS MiB" "x export"
  for lines in files null; do
    for c in name caption; do
      awk -v what="$c, lines to $lines" -v w="$(pick "$b" $lines $c 4)" -v u="$(pick "$b" $lines $c 5)" \
        -v m="$(pick "$b" $lines $c 6)" -v size="$exportBytes" \
        'BEGIN { printf "  %-30s %8.2f %8.2f %14.1f %10.2f\n", what, w, u, m / 1024, m * 1024 / size }'
    done
  done
  for lines in files null; do
    awk -v l="$lines" -v nw="$(pick "$b" $lines name 4)" -v cw="$(pick "$b" $lines caption 4)" \
      -v nu="$(pick "$b" $lines name 5)" -v cu="$(pick "$b" $lines caption 5)" \
      'BEGIN { printf "  name / caption, lines to %-5s wall %.2f, CPU %.2f   target <= 2\n", l ":", nw / cw, nu / cu }'
  done
  awk -v m="$(pick "$b" files name 6)" -v size="$exportBytes" \
    'BEGIN { printf "  name peak / export %.2f   target <= 3\n", m * 1024 / size }'
done
