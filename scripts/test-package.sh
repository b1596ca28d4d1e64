#!/usr/bin/env bash
# Builds the Debian package and checks it the way a new user meets it:
#  1. lintian: any error fails (warnings and notes are listed);
#  2. its unpacked contents (dpkg -x): the file list, the programs' versions, the manual
#     pages, the menu entry (desktop-file-validate) and the AppStream data (appstreamcli);
#  3. as root, unless --no-install: installed with apt-get, the programs on the PATH, the
#     manual page found by man, the sample gallery built from the installed documents
#     and opened in headless Chromium; then purged, leaving none of its files behind.
# CI runs it after ./test.sh. On a machine where the package is already installed, step 3
# is skipped rather than removing it.
#   scripts/test-package.sh [--no-install]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
install=1
[ "${1:-}" = --no-install ] && install=0
bash "$here/scripts/install-deps.sh" --package-test

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(bash "$here/scripts/package.sh" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
name=$(dpkg-deb -f "$deb" Package)
echo "== $deb ($name $version)"

# The sample's full-size copies as they must come out: upright, at the pictures' sizes.
# harbour.jpg is stored on its side; its Exif orientation turns it upright. The second
# harbour, in another folder, becomes harbour_2; damaged.jpg cannot be read.
sample=(harbour=320x240 harbour_2=200x150 lighthouse=160x240 meadow=240x160 mosaïque=160x160
        tiles=128x96 mountains=80x60 moon=160x120 stripes=120x90 cat=24x24 panorama=480x120
        damaged=missing)

echo "== lintian"
set +e
lintian --fail-on error --display-info "$deb" > "$work/lintian.txt" 2> "$work/lintian.err"
lintian_rc=$?
set -e
grep -v '^running with root privileges' "$work/lintian.err" || true
if [ -s "$work/lintian.txt" ]; then cat "$work/lintian.txt"; else echo "lintian: no tags"; fi
[ "$lintian_rc" = 0 ] || { echo "FAIL: lintian reported errors (exit code $lintian_rc)"; exit 1; }

echo "== unpacked contents"
dpkg-deb -x "$deb" "$work/root"
bash "$here/tests/install/check-install.sh" "$work/root" /usr "$version"

build_sample() {  # PROGRAM DOC_DIR OUTPUT: builds the sample gallery, checks its status lines
  local program=$1 docdir=$2 out=$3 rc=0
  # From the root folder, as a program started from the menu runs far from the export:
  # its relative paths are found beside it.
  (cd / && "$program" "$docdir/examples/export.txt" "$out") > "$work/status.txt" 2>&1 || rc=$?
  [ "$rc" = 0 ] || { cat "$work/status.txt"; echo "FAIL: the sample gallery's build ended with exit code $rc"; return 1; }
  local failed
  failed=$(grep -c -x '\.\.\.failed to open the file' "$work/status.txt" || true)
  [ "$failed" = 1 ] && grep -A1 -x 'Converting damaged' "$work/status.txt" | grep -q -x '\.\.\.failed to open the file' || {
    cat "$work/status.txt"; echo "FAIL: expected exactly one failed picture, damaged.jpg"; return 1; }
  echo "sample gallery built: $(grep -c '^Converting ' "$work/status.txt") pictures, $(ls "$out"/*.html | wc -l) pages"
}

if [ "$install" = 1 ] && [ "$(id -u)" != 0 ]; then
  echo "== not root: installing is skipped; the unpacked programs build the sample gallery instead"
  install=0
fi
if [ "$install" = 1 ] && dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  echo "== $name is already installed here: installing and removing it is skipped"
  install=0
fi
if [ "$install" = 0 ]; then
  build_sample "$work/root/usr/bin/keldora-gallery" "$work/root/usr/share/doc/$name" "$work/gallery"
  bash "$here/tests/install/check-gallery-in-browser.sh" "$work/gallery" "${sample[@]}"
  exit 0
fi

echo "== apt-get install"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)
# A copy _apt can read, so that apt does not warn about unsandboxed access.
cp "$deb" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$deb")"
"${apt[@]}" install --no-install-recommends "$work/$(basename "$deb")" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; echo "FAIL: apt-get install"; exit 1; }
for program in keldora-gallery keldora-gallery-maker; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || { echo "FAIL: $program is not on the PATH"; exit 1; }
  out=$(env -u DISPLAY "$program" --version)
  [ "$out" = "$program $version" ] || { echo "FAIL: installed $program --version said: $out"; exit 1; }
  page=$(man -w "$program")
  [ "$page" = "/usr/share/man/man1/$program.1.gz" ] || { echo "FAIL: man -w $program found: $page"; exit 1; }
  MANWIDTH=80 man "$program" 2>&1 | grep -q '^NAME' || { echo "FAIL: man $program shows no page"; exit 1; }
done
echo "installed: both programs on the PATH answer --version $version; man finds both pages"
build_sample keldora-gallery "/usr/share/doc/$name" "$work/gallery"
bash "$here/tests/install/check-gallery-in-browser.sh" "$work/gallery" "${sample[@]}"

echo "== apt-get purge"
"${apt[@]}" purge "$name" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; echo "FAIL: apt-get purge"; exit 1; }
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'installed'; then
  echo "FAIL: $name is still installed"; exit 1
fi
left=()
while IFS= read -r path; do
  if [ -e "/$path" ] && ! [ -d "/$path" ]; then left+=("/$path"); fi
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||')
[ -d "/usr/share/doc/$name" ] && left+=("/usr/share/doc/$name/")
[ ${#left[@]} = 0 ] || { printf 'FAIL: left behind: %s\n' "${left[@]}"; exit 1; }
echo "removed: none of its files is left"
echo "== package checks passed"
