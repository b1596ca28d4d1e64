#!/usr/bin/env bash
# Builds Keldora Gallery Maker with its tests and runs every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/scripts/install-deps.sh" --test
# CI fails on any compiler warning; a local build only shows them.
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S "$here" -B "$here/build" -G Ninja -DKELDORA_TESTS=ON -DKELDORA_WERROR=$werror >/dev/null
cmake --build "$here/build"
cd "$here/build"
ctest --output-on-failure -j"$(nproc)"
