# What the interleaved-round benchmarks share, sourced after `here` (the checkout) is set:
# their options (--rounds N, --no-build, --build-dir DIR), the command line built unless
# told not to (then `ours`), and wall-time measuring and medians.
rounds=5
build=1
dir=$here/build
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --no-build) build=; shift ;;
    --build-dir) dir=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--no-build] [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
[ -z "$build" ] || cmake --build "$dir" --target keldora-gallery >/dev/null
ours=$dir/keldora-gallery

now() { date +%s.%N; }
time_of() {  # seconds of wall time of the command
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
  echo "$t1 - $t0" | bc -l
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
