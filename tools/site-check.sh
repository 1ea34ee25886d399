#!/usr/bin/env bash
# Builds the pkgdown site offline into docs/ and opens its home page and
# every article in headless Chromium: fails when a page comes out blank or one of
# its images does not load, and saves a screenshot of each page in
# site-screenshots/ (both folders are ignored by git). A developer's tool,
# not part of the test run: it installs pkgdown and Chromium when missing.
#
#   bash tools/site-check.sh            # build, then check
#   bash tools/site-check.sh --no-build # check the site already in docs/
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
[ "${1:-}" = "--no-build" ] && build=0

QUVERA_SETUP_R_PACKAGES="pkgdown" bash tools/setup.sh chromium pandoc
lib="${QUVERA_LIB:-$PWD/.Rlib}"

if [ "$build" -eq 1 ]; then
  bash tools/install.sh "$lib"
  # pkgdown.internet = FALSE keeps pkgdown from asking CRAN and Bioconductor
  # whether the package is there (the home page's links, the news' release
  # dates); the site is built from the sources and the installed package.
  R_LIBS="$lib" Rscript -e '
    options(pkgdown.internet = FALSE)
    pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE)'
fi

site="$PWD/docs"
shots="$PWD/site-screenshots"
mkdir -p "$shots"
[ -f "$site/index.html" ] || { echo "site-check: no $site/index.html; build the site first" >&2; exit 1; }
mapfile -t articles < <(find "$site/articles" -name '*.html' ! -name index.html 2>/dev/null | sort)
[ "${#articles[@]}" -gt 0 ] || { echo "site-check: the site has no article in $site/articles" >&2; exit 1; }

profile="$(mktemp -d)"
probe_pages=()
cleanup() {
  rm -rf "$profile"
  rm -f ${probe_pages[@]+"${probe_pages[@]}"}
}
trap cleanup EXIT

browser_flags=(--headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir="$profile" --window-size=1280,1600 --virtual-time-budget=10000)
# Chromium's sandbox refuses to start as root.
[ "$(id -u)" -eq 0 ] && browser_flags+=(--no-sandbox)

# Once the page has loaded, this script (after the page's end, where
# browsers take it into the body) writes what the browser made of the page
# into the page itself, where --dump-dom shows it: the length of the visible
# text and every image that did not load or decode.
probe='<script>
window.addEventListener("load", function () {
  var broken = [];
  // pkgdown writes <img src="" class="logo"> where a package has no logo.
  document.querySelectorAll("img:not([src=\"\"])").forEach(function (img) {
    if (!img.complete || img.naturalWidth === 0) broken.push(img.getAttribute("src"));
  });
  var text = (document.body.innerText || "").trim().length;
  var out = document.createElement("pre");
  out.id = "site-check-result";
  out.textContent = "text=" + text + " images=" +
    document.querySelectorAll("img:not([src=\"\"])").length + " broken=" + JSON.stringify(broken);
  document.body.appendChild(out);
});
</script>'

failed=0
check_page() {
  local page="$1" name="$2" probe_page dom result text broken images shot
  # The probe goes into a copy beside the page, so its relative links hold.
  probe_page="$(dirname "$page")/.site-check-$(basename "$page")"
  probe_pages+=("$probe_page")
  { cat "$page"; printf '%s\n' "$probe"; } >"$probe_page"
  dom="$(chromium "${browser_flags[@]}" --dump-dom "file://$probe_page" 2>/dev/null)" || true
  rm -f "$probe_page"
  result="$(printf '%s\n' "$dom" | sed -n 's/.*<pre id="site-check-result">\([^<]*\)<\/pre>.*/\1/p' | head -n 1)"
  if [ -z "$result" ]; then
    echo "site-check: $name: the browser did not load $page" >&2
    failed=1
    return
  fi
  text="$(sed -n 's/.*text=\([0-9]*\).*/\1/p' <<<"$result")"
  images="$(sed -n 's/.*images=\([0-9]*\).*/\1/p' <<<"$result")"
  broken="$(sed -n 's/.*broken=\(.*\)$/\1/p' <<<"$result")"
  broken="${broken//&quot;/\"}"

  shot="$shots/$name.png"
  rm -f "$shot"
  chromium "${browser_flags[@]}" --screenshot="$shot" "file://$page" >/dev/null 2>&1 || true

  echo "site-check: $name: $text characters of text, $images images, broken: $broken; screenshot $shot"
  if [ "$text" -lt 200 ]; then
    echo "site-check: $name: the page is blank ($text characters of visible text)" >&2
    failed=1
  fi
  if [ "$broken" != "[]" ]; then
    echo "site-check: $name: images that did not load: $broken" >&2
    failed=1
  fi
  # A uniform page compresses to a few kilobytes.
  if [ ! -s "$shot" ] || [ "$(wc -c <"$shot")" -lt 20000 ]; then
    echo "site-check: $name: the screenshot is missing or blank ($shot)" >&2
    failed=1
  fi
}

check_page "$site/index.html" home
for article in "${articles[@]}"; do
  check_page "$article" "article-$(basename "$article" .html)"
done

[ "$failed" -eq 0 ] && echo "site-check: passed" || { echo "site-check: FAILED" >&2; exit 1; }
