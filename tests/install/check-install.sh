#!/usr/bin/env bash
# Checks an installed tree: what `cmake --install` put under ROOT/PREFIX, or what a
# Debian package unpacks to. Every file must be expected and every expected file there;
# the programs answer with VERSION; the manual pages, the menu entry and the AppStream
# data are well-formed and name each other; the sample gallery's export finds its pictures.
#   check-install.sh ROOT PREFIX VERSION
set -uo pipefail
root=$1 prefix=$2 version=$3
base=$root$prefix
doc=$base/share/doc/keldora-gallery-maker
metainfo=share/metainfo/example.keldora.GalleryMaker.metainfo.xml
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; }

# --- The file list, exactly.
expected=(
  bin/keldora-gallery bin/keldora-gallery-maker libexec/keldora-gallery-maker/keldora-raw-decoder
  share/applications/keldora-gallery-maker.desktop
  share/icons/hicolor/scalable/apps/keldora-gallery-maker.svg
  "$metainfo"
  share/man/man1/keldora-gallery.1.gz share/man/man1/keldora-gallery-maker.1.gz
  share/doc/keldora-gallery-maker/README.md share/doc/keldora-gallery-maker/copyright
  share/doc/keldora-gallery-maker/changelog.gz share/doc/keldora-gallery-maker/examples/export.txt
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/keldora-gallery-maker.png")
done
# The sample's pictures: every path its export names, beside it.
if [ -f "$doc/examples/export.txt" ]; then
  while IFS= read -r path; do
    expected+=("share/doc/keldora-gallery-maker/examples/$path")
  done < <(sed -n 's/^"\([^"]*\)".*/\1/p' "$doc/examples/export.txt")
fi
diff <(printf '%s\n' "${expected[@]}" | sort -u) <(cd "$base" && find . -type f -o -type l | sed 's|^\./||' | sort) \
  > "${TMPDIR:-/tmp}/check-install.$$" || {
  fail "installed files differ from the expected list (< expected only, > installed only):"
  cat "${TMPDIR:-/tmp}/check-install.$$"
}
rm -f "${TMPDIR:-/tmp}/check-install.$$"
if [ -n "$(cd "$root" && find . -path "./${prefix#/}" -prune -o -type f -print)" ]; then
  fail "files outside $prefix: $(cd "$root" && find . -path "./${prefix#/}" -prune -o -type f -print | head -5)"
fi

# --- The programs.
for program in keldora-gallery keldora-gallery-maker; do
  [ -x "$base/bin/$program" ] || { fail "$program is not executable"; continue; }
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$base/bin/$program" --version 2>&1)
  [ "$out" = "$program $version" ] || fail "$program --version said: $out"
done

# --- The RAW decoder process: where the installed programs find it. A small DNG (32 x 24,
# no preview, made by bench_make_dng) is developed through it.
decoder=$base/libexec/keldora-gallery-maker/keldora-raw-decoder
if [ -x "$decoder" ] && [ -x "$base/bin/keldora-gallery" ]; then
  raw_work=$(mktemp -d)
  printf '"%s","",""\n' "$(dirname "$0")/sensor-32x24.dng" > "$raw_work/export.txt"
  if out=$(XDG_CACHE_HOME=$raw_work/cache "$base/bin/keldora-gallery" "$raw_work/export.txt" "$raw_work/out" 2>&1) &&
    [ -s "$raw_work/out/sensor-32x24.jpg" ] && [ -s "$raw_work/out/tmb_sensor-32x24.jpg" ]; then :
  else
    fail "the installed keldora-gallery did not convert a RAW file: $out"
  fi
  rm -rf "$raw_work"
else
  fail "keldora-raw-decoder is not installed as an executable in libexec/keldora-gallery-maker"
fi

# --- Manual pages: compressed, carrying the version, and without a warning from groff.
for page in keldora-gallery keldora-gallery-maker; do
  file=$base/share/man/man1/$page.1.gz
  [ -f "$file" ] || continue
  gzip -t "$file" || { fail "$page.1.gz is not a gzip file"; continue; }
  zcat "$file" | head -n 1 | grep -q "\"Keldora Gallery Maker $version\"" || fail "$page.1 does not carry version $version"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
    zcat "$file" | grep -q "^\.SH \"\{0,1\}$section" || fail "$page.1 has no $section section"
  done
  if command -v groff >/dev/null; then
    warnings=$(zcat "$file" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "groff on $page.1: $warnings"
  else
    skip "groff is not installed: $page.1 not formatted"
  fi
done

# --- Menu entry: valid, starting an installed program with an installed icon.
desktop=$base/share/applications/keldora-gallery-maker.desktop
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    if out=$(desktop-file-validate "$desktop" 2>&1); then
      [ -z "$out" ] || echo "desktop-file-validate: $out"
    else
      fail "desktop-file-validate: $out"
    fi
  else
    skip "desktop-file-validate is not installed (desktop-file-utils)"
  fi
  grep -q -x 'Name=Keldora Gallery Maker' "$desktop" || fail "the menu entry is not named Keldora Gallery Maker"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$base/bin/$exec_name" ] || fail "the menu entry starts $exec_name, which is not installed"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$base/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "the menu entry's icon $icon is not installed"
fi

# --- Icons: each PNG has the size its folder names.
for size in 16 32 48 64 128 256; do
  png=$base/share/icons/hicolor/${size}x${size}/apps/keldora-gallery-maker.png
  [ -f "$png" ] || continue
  # PNG: width and height are the big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

# --- AppStream data: valid, this version as its newest release, launching the menu entry.
if [ -f "$base/$metainfo" ]; then
  if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net --no-color "$base/$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  else
    skip "appstreamcli is not installed (appstream)"
  fi
  release=$(grep -o '<release version="[^"]*"' "$base/$metainfo" | head -n 1 | cut -d'"' -f2)
  [ "$release" = "$version" ] || fail "the AppStream data's newest release is $release, not $version"
  grep -q '<launchable type="desktop-id">keldora-gallery-maker.desktop</launchable>' "$base/$metainfo" ||
    fail "the AppStream data does not launch keldora-gallery-maker.desktop"
  grep -q '<screenshot type="default">' "$base/$metainfo" || fail "the AppStream data has no screenshot"
fi

# --- Documents: the licence in the copyright file, the changelog's newest entry.
if [ -f "$doc/copyright" ]; then
  grep -q '^License: Expat' "$doc/copyright" && grep -q 'Permission is hereby granted, free of charge' "$doc/copyright" ||
    fail "the copyright file does not carry the MIT (Expat) licence"
fi
if [ -f "$doc/changelog.gz" ]; then
  top=$(zcat "$doc/changelog.gz" | head -n 1)
  case $top in "keldora-gallery-maker ($version) "*) ;; *) fail "the changelog's newest entry is: $top" ;; esac
fi

if [ "$failures" = 0 ]; then echo "installed tree under $base: all checks passed"; fi
exit $((failures > 0))
