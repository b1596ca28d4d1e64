#!/usr/bin/env bash
# Builds Keldora Gallery Maker and runs it.
#   ./run.sh                         the window
#   ./run.sh EXPORT_FILE OUTPUT_DIR  the command line (any further options are passed on)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DKELDORA_TESTS=OFF >/dev/null
cmake --build "$here/build" >/dev/null
if [ $# -eq 0 ]; then
  if [ ! -x "$here/build/keldora-gallery-maker" ]; then
    echo "The window is not part of this build yet; use ./run.sh EXPORT_FILE OUTPUT_DIR" >&2
    exit 1
  fi
  exec "$here/build/keldora-gallery-maker"
fi
exec "$here/build/keldora-gallery" "$@"
