#!/usr/bin/env bash
# A gallery as a browser shows it: headless Chromium reads the pages over plain HTTP
# (a server that names no character set), so only what the pages declare decides how
# their text is read. Checks that "café" reads as "café", and that the page of the
# keyword "AC/DC" opens from its link.
# Usage: gallery-in-browser.sh KELDORA_GALLERY_CLI
set -euo pipefail
cli=${1:?usage: gallery-in-browser.sh CLI}

browser=$(command -v chromium || true)
if [ -z "$browser" ] || ! command -v python3 >/dev/null || ! command -v cjpeg >/dev/null; then
  echo "SKIPPED: needs chromium, python3 and cjpeg (scripts/install-deps.sh --test installs them)"
  exit 77
fi

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

printf 'P6\n4 4\n255\n%048d' 0 | tr 0 '\200' > pic.ppm
cjpeg -quality 90 -outfile "café.jpg" pic.ppm
printf '"caf\xc3\xa9.jpg","\xc3\xa9t\xc3\xa9 \xc3\xa0 Paris","AC/DC","Caf\xc3\xa9"\r\n' > export.txt
"$cli" export.txt site > build.log
[ -f "site/key_ac%2Fdc.html" ] || { echo "FAIL: no page key_ac%2Fdc.html"; cat build.log; exit 1; }

# The page that follows the index page's "ac/dc" link the way a reader's click does.
cat > site/follow.html <<'HTML'
<!DOCTYPE html><meta charset="utf-8"><body><script>
const frame = document.createElement('iframe');
frame.src = 'index.html';
frame.onload = () => {
  const link = [...frame.contentDocument.links].find(a => a.textContent === 'ac/dc');
  if (link) location.href = link.href; else document.body.textContent = 'FOLLOW: no ac/dc link';
};
document.body.appendChild(frame);
</script>
HTML

python3 -u -m http.server 0 --bind 127.0.0.1 --directory site > server.log 2>&1 &
server=$!
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' server.log | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: the HTTP server did not start"; cat server.log; exit 1; }

dump() {  # URL -> the DOM the browser built, serialised
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile-$RANDOM" --virtual-time-budget=5000 --dump-dom "$1" 2>/dev/null
}

dump "http://127.0.0.1:$port/index.html" > index.dom
status=0
if ! grep -q 'café</a>' index.dom || ! grep -q '<i>été à Paris</i>' index.dom; then
  echo "FAIL: the index page does not read café and été as written"
  status=1
fi
if grep -q 'Ã' index.dom; then
  echo "FAIL: the index page shows UTF-8 read as another character set"
  status=1
fi
dump "http://127.0.0.1:$port/follow.html" > follow.dom
if ! grep -q '<title>Images for keyword: ac/dc</title>' follow.dom || ! grep -q '<b>1 images</b>' follow.dom; then
  echo "FAIL: the ac/dc link does not open its keyword page"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "--- index page as the browser read it"; cat index.dom
  echo "--- after following the link"; cat follow.dom
  echo "--- server"; cat server.log
  exit 1
fi
echo "PASS: café reads as café; the ac/dc link opens key_ac%2Fdc.html"
