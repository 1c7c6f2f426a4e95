#!/usr/bin/env bash
# Side-by-side speed of the reader-view extractor and Mozilla's Readability
# (Node.js, with jsdom building the DOM) on the pages of the readability
# corpus, then the quality of both (and of the main-content extractor) on
# the two corpora, scored by extract-eval with the article-extraction
# benchmark's measure. The two npm packages are installed at pinned
# versions into a temporary folder for this run only; nothing is added to
# the project.
#
# Both sides time every page REPS times after one warm-up round and take
# each page's median; the figures are medians over pages and sums over the
# corpus, in milliseconds of wall time, so run it on a quiet machine (the
# load average is printed). Readability is timed with and without the jsdom
# construction (its HTML parsing); ours with and without Document::Parse.
#
# usage: bench/extract/readability_compare.sh [BUILD_DIR] [REPS]
# Needs: node (>= 20.19) and npm, the reader-compare and extract-eval targets
# built.
set -euo pipefail
build=${1:-build}
reps=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../testdata/readability"
aeb="$here/../../testdata/aeb"
bench="$build/bench/reader-compare"
scorer="$build/extract-eval"
readability_version=0.6.0
jsdom_version=29.1.1

[ -x "$bench" ] || { echo "missing $bench (build the reader-compare target)" >&2; exit 1; }
[ -x "$scorer" ] || { echo "missing $scorer (build the extract-eval target)" >&2; exit 1; }
[ -d "$corpus" ] || { echo "missing corpus $corpus" >&2; exit 1; }
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orbisk-readability.XXXXXX)
trap 'rm -rf "$work"' EXIT
npm install --prefix "$work" --no-audit --no-fund --silent \
  "@mozilla/readability@$readability_version" "jsdom@$jsdom_version" >&2

echo "== corpus: $(ls "$corpus"/*/source.html | wc -l) pages, ${reps} repetitions, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
ours=$("$bench" "$corpus" "$reps")
theirs=$(NODE_PATH="$work/node_modules" node "$here/readability_time.mjs" "$corpus" "$reps")
echo "orbisk reader view:      $ours"
echo "Readability $readability_version (jsdom $jsdom_version): $theirs"
node -e '
const ours = JSON.parse(process.argv[1]);
const theirs = JSON.parse(process.argv[2]);
const row = (label, a, b) =>
  console.log(`  ${label.padEnd(44)} ${a.toFixed(3).padStart(9)} ms ${b.toFixed(3).padStart(9)} ms   x${(b / a).toFixed(1)}`);
console.log(`  ${"".padEnd(44)} ${"orbisk".padStart(12)} ${"Readability".padStart(12)}   ratio`);
row("median page, parse included (jsdom included)", ours.median_ms_with_parse, theirs.median_ms_with_dom);
row("median page, parse excluded (jsdom excluded)", ours.median_ms_extract_only, theirs.median_ms_parse_only);
row("whole corpus, parse included", ours.total_ms_with_parse, theirs.total_ms_with_dom);
row("whole corpus, parse excluded", ours.total_ms_extract_only, theirs.total_ms_parse_only);
console.log(`  articles found: orbisk ${ours.articles}/${ours.pages}, Readability ${theirs.articles}/${theirs.pages}`);
' "$ours" "$theirs"

echo
echo "== quality (word 4-gram shingles, pooled over pages; mean F1 = mean of the pages' own F1)"
for c in "$aeb" "$corpus"; do
  [ -d "$c" ] || continue
  out="$work/texts-$(basename "$c")"
  NODE_PATH="$work/node_modules" node "$here/readability_text.mjs" "$c" "$out"
  echo "-- $(basename "$c"): $(ls "$c"/*/source.html | wc -l) pages"
  "$scorer" "$c" --compare "$out" --compare-name "Readability" --worst 0 | sed -n '2,5p'
done
