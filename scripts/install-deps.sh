#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Run as root (or with sudo available). Does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev
  qt6-base-dev libgl-dev
  googletest libgtest-dev
  libjpeg-turbo-progs imagemagick netpbm
  xvfb xdotool x11-apps openbox libx11-dev libxcb1-dev
  icc-profiles-free
  chromium python3
)
for flag in "$@"; do
  case $flag in
    --sanitize) packages+=(clang libclang-rt-14-dev) ;;
    --bench) packages+=(hyperfine libvips-tools graphicsmagick time mate-backgrounds) ;;
    # Building the Debian package: CPack finds the programs with file(1) to compute
    # their dependencies with dpkg-shlibdeps.
    --package) packages+=(dpkg-dev file) ;;
    # Checking it: lint, the menu entry and AppStream validators, the manual page
    # tools, and a browser to open the sample gallery.
    --package-test) packages+=(dpkg-dev file lintian desktop-file-utils appstream man-db groff-base chromium) ;;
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
