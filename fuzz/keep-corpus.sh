#!/usr/bin/env bash
# Folds a long run's grown corpora into the committed ones: the inputs of at most 4 KiB,
# minimized by libFuzzer's merge to those that add coverage, land in fuzz/corpus/TARGET/.
# Usage: fuzz/keep-corpus.sh BUILD_DIR WORK_DIR [TARGET...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: keep-corpus.sh BUILD_DIR WORK_DIR [TARGET...]}
work=${2:?usage: keep-corpus.sh BUILD_DIR WORK_DIR [TARGET...]}
shift 2
targets=("$@")
# By default, every target the run grew a corpus for.
[ ${#targets[@]} -gt 0 ] || targets=($(ls "$work/corpus"))
for t in "${targets[@]}"; do
  [ -d "$work/corpus/$t" ] || continue
  small=$(mktemp -d)
  kept=$(mktemp -d)
  find "$work/corpus/$t" "$here/corpus/$t" -type f -size -4097c -exec cp {} "$small/" \; 2>/dev/null || true
  "$build/fuzz_$t" -merge=1 -rss_limit_mb=2048 -timeout=10 "$kept" "$small" >/dev/null 2>&1
  rm -rf "$here/corpus/$t"
  mkdir -p "$here/corpus/$t"
  cp "$kept"/* "$here/corpus/$t/" 2>/dev/null || true
  echo "$t: $(ls "$here/corpus/$t" | wc -l) inputs, $(du -sk --apparent-size "$here/corpus/$t" | cut -f1) KiB"
  rm -rf "$small" "$kept"
done
