#!/usr/bin/env bash
# Installs the Debian packages Keldora Gallery Maker needs, when any is missing.
#   scripts/install-deps.sh          what building and running the program needs
#   scripts/install-deps.sh --test   and what its tests need besides
# Run as root (or with sudo available). Does nothing when everything is present.
# Debian 12 (bookworm) and 13 (trixie) are supported; the few names that differ between
# them are chosen by the release's /etc/os-release.
set -euo pipefail

release=$( . /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}" )
if [ "$release" = 12 ]; then
  # libheif 1.15 links its HEVC and AV1 decoders in.
  heif_decoders=(libde265-0 libdav1d6 libaom3)
  heif_encoders=()
else
  # From Debian 13 libheif loads its codecs as plugins: without the decoder plugins no HEIC or
  # AVIF is read at all, and the encoders (which make the tests' fixtures) are only
  # recommended, which --no-install-recommends leaves out.
  heif_decoders=(libheif-plugin-libde265 libheif-plugin-dav1d)
  heif_encoders=(libheif-plugin-x265 libheif-plugin-aomenc)
fi

# Building and running: the compiler and build tools, the codec libraries, Qt.
build_packages=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev libraw-dev
  libheif-dev "${heif_decoders[@]}" liblcms2-dev
  libwebp-dev libjxl-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  qt6-base-dev libgl-dev libxcb1-dev
)
# The tests: googletest, the tools that make and check fixtures (ffmpeg makes the clips), a display server, a
# window manager, xdotool and xclip (to read the status box) for the window tests, a
# browser for the galleries.
test_packages=(
  googletest libgtest-dev
  libjpeg-turbo-progs imagemagick netpbm libraw-bin
  libheif-examples "${heif_encoders[@]}" libavif-bin
  webp libjxl-tools ffmpeg
  xvfb xdotool xclip x11-apps openbox libx11-dev
  icc-profiles-free
  chromium python3
)

packages=("${build_packages[@]}")
for flag in "$@"; do
  case $flag in
    --test) packages+=("${test_packages[@]}") ;;
    # The sanitizer build runs every test; the benchmarks make their sets with the
    # fixture tools. llvm brings llvm-symbolizer: without it no report names a function, and
    # the leak suppressions that name LibRaw's functions match nothing.
    --sanitize) packages+=("${test_packages[@]}" clang libclang-rt-dev llvm) ;;
    --bench) packages+=("${test_packages[@]}" bc hyperfine libvips-tools graphicsmagick time mate-backgrounds x11-utils) ;;
    # Building the Debian package: CPack finds the programs with file(1) to compute
    # their dependencies with dpkg-shlibdeps.
    --package) packages+=(dpkg-dev file) ;;
    # Checking it: lint, the menu entry and AppStream validators, the manual page
    # tools, and a browser to open the sample gallery.
    --package-test) packages+=(dpkg-dev file lintian desktop-file-utils appstream man-db groff-base chromium) ;;
    # The two lists, one package a line, for checks on what each installs.
    --list-build) printf '%s\n' "${build_packages[@]}"; exit 0 ;;
    --list-test) printf '%s\n' "${test_packages[@]}"; exit 0 ;;
    *) echo "install-deps.sh: unknown option $flag" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
