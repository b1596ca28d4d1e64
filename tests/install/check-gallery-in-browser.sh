#!/usr/bin/env bash
# Opens a built gallery in headless Chromium and checks what a visitor would see: every
# page reachable from index.html opens, every image on it loads at the size the page
# gives it, every link resolves to a file, and every full-size copy loads.
#   check-gallery-in-browser.sh GALLERY_DIR [NAME=WxH | NAME=missing]...
# NAME=WxH: the full-size copy NAME.jpg must be linked and load at W x H pixels.
# NAME=missing: the picture NAME was not converted: its two files must be absent (the
# pages still show its cell), and nothing else may be.
set -euo pipefail
gallery=$(cd "$1" && pwd)
shift
case $gallery in
  *[!A-Za-z0-9/._-]*) echo "the gallery's path must be plain ASCII: $gallery" >&2; exit 2 ;;
esac
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed (scripts/install-deps.sh --package-test)" >&2; exit 2; }
[ -f "$gallery/index.html" ] || { echo "no index.html in $gallery" >&2; exit 1; }

expected='{'
for arg in "$@"; do
  name=${arg%%=*} value=${arg#*=}
  name=${name//\\/\\\\} name=${name//\"/\\\"}
  expected+="\"$name\":\"$value\","
done
expected="${expected%,}}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The check runs in a page of its own beside the gallery's, which it reads with
# synchronous requests and then shows in frames: the browser's load event waits for
# every frame and every image, and --dump-dom prints the page after that event.
cat > "$work/check.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>gallery check</title></head><body>
<script>
"use strict";
const base = "file://$gallery/";
const expected = $expected;
const problems = [];
const fileName = url => decodeURIComponent(new URL(url).pathname.split("/").pop());
const stemOf = name => name.replace(/^tmb_/, "").replace(/\.jpg\$/, "");
function read(url) {
  const request = new XMLHttpRequest();
  request.open("GET", url, false);
  try { request.send(); } catch (e) { return null; }
  return request.responseText;
}
const pages = [new URL("index.html", base).href];
const fullSize = new Map();
let links = 0;
for (let i = 0; i < pages.length; i++) {
  const page = pages[i], text = read(page);
  if (text === null) { problems.push("page " + fileName(page) + " cannot be opened"); continue; }
  const doc = new DOMParser().parseFromString(text, "text/html");
  for (const a of doc.querySelectorAll("a[href]")) {
    const url = new URL(a.getAttribute("href"), page).href, name = fileName(url);
    links++;
    const absent = expected[stemOf(name)] === "missing", there = read(url) !== null;
    if (there && absent) problems.push(name + " exists, but its picture should have failed");
    if (!there && !absent) problems.push("the link to " + name + " on " + fileName(page) + " resolves to no file");
    if (!there) continue;
    if (name.endsWith(".html")) { if (!pages.includes(url)) pages.push(url); }
    else if (name.endsWith(".jpg")) fullSize.set(url, stemOf(name));
    else problems.push("the link to " + name + " on " + fileName(page) + " is neither a page nor a picture");
  }
}
pages.forEach((url, i) => document.write('<iframe id="page' + i + '" width="1100" height="700" src="' + url + '"></iframe>'));
for (const url of fullSize.keys()) document.write('<img class="full" src="' + url + '">');

window.addEventListener("load", () => {
  let thumbnails = 0;
  pages.forEach((url, i) => {
    const doc = document.getElementById("page" + i).contentDocument;
    if (!doc) { problems.push("page " + fileName(url) + " did not open in a frame"); return; }
    if (doc.images.length === 0 && fileName(url) === "index.html") problems.push("index.html shows no image");
    for (const img of doc.images) {
      const name = fileName(img.src), where = " on " + fileName(url);
      if (expected[stemOf(name)] === "missing") {
        if (img.naturalWidth > 0) problems.push(name + where + " loads, but its picture should have failed");
        continue;
      }
      thumbnails++;
      if (!img.complete || img.naturalWidth === 0) { problems.push(name + where + " does not load"); continue; }
      const w = img.getAttribute("width"), h = img.getAttribute("height");
      if ((w !== null && Number(w) !== img.naturalWidth) || (h !== null && Number(h) !== img.naturalHeight))
        problems.push(name + where + " is " + img.naturalWidth + "x" + img.naturalHeight + ", the page shows it at " + w + "x" + h);
    }
  });
  const loaded = new Set();
  for (const img of document.querySelectorAll("img.full")) {
    const stem = fullSize.get(img.src), size = img.naturalWidth + "x" + img.naturalHeight;
    loaded.add(stem);
    if (expected[stem] === "missing") continue;  // told above
    if (!img.complete || img.naturalWidth === 0) problems.push(stem + ".jpg does not load");
    else if (expected[stem] !== undefined && expected[stem] !== size)
      problems.push(stem + ".jpg is " + size + ", not " + expected[stem]);
  }
  for (const [stem, value] of Object.entries(expected))
    if (value !== "missing" && !loaded.has(stem)) problems.push("no page links to " + stem + ".jpg");
  const out = document.createElement("pre");
  out.id = "result";
  out.textContent = [problems.length ? "RESULT FAILED" : "RESULT OK",
                     pages.length + " pages, " + thumbnails + " thumbnails shown, " + links + " links, " +
                     fullSize.size + " full-size pictures"].concat(problems).join("\n");
  document.body.appendChild(out);
});
</script>
</body></html>
HTML

timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --allow-file-access-from-files \
  --dump-dom "file://$work/check.html" > "$work/dom.html" 2> "$work/chromium.log" || {
  echo "chromium failed:" >&2; tail -n 20 "$work/chromium.log" >&2; exit 1
}
# The result block as the browser left it; entities back to characters.
result=$(sed -n '/<pre id="result">/,/<\/pre>/p' "$work/dom.html" |
         sed -e 's/.*<pre id="result">//' -e 's/<\/pre>.*//' -e 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&amp;/\&/g')
if [ -z "$result" ]; then
  echo "the check page left no result; chromium said:" >&2; tail -n 20 "$work/chromium.log" >&2; exit 1
fi
printf '%s\n' "$result"
[ "$(printf '%s\n' "$result" | head -n 1)" = "RESULT OK" ]
