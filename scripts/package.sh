#!/usr/bin/env bash
# Builds the Debian package keldora-gallery-maker_VERSION_ARCH.deb with CPack, in
# build-package/ (a build of its own, with Debian's hardening flags), and prints its path.
#   scripts/package.sh
# Install it with: sudo apt-get install ./build-package/keldora-gallery-maker_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" --package
build=$here/build-package
cd "$here"

# The flags a Debian package is built with (stack protector, fortified functions,
# read-only relocations, immediate binding), prefix maps keeping the build folder out.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
# A configured folder keeps the flags it was first given: start anew each time.
rm -rf "$build"
# Progress goes to standard error: standard output is the package's path alone.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDORA_TESTS=OFF >/dev/null
cmake --build "$build" >&2
(cd "$build" && cpack -G DEB) >&2
deb=$(ls "$build"/keldora-gallery-maker_*.deb)
echo "$deb"
