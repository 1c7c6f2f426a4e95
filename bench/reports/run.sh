#!/usr/bin/env bash
# Whole-command timing of the listing, issue and report commands on a large
# synthetic property (default 50,000 pages, made by gen_property), with
# hyperfine. Targets on the reference machine: dashboard under 1.5 s, every
# paged list and search under 200 ms, priority-fix and a comparison of two
# snapshots of the whole property under 1 s, taking a snapshot under 3 s,
# monitoring alerts under 300 ms, export dashboard-summary under 1.5 s, and
# export webpages at least 150 MB/s of output to a file with a peak RSS
# under 100 MB (timed beside `sqlite3 -json` dumping the same rows, the
# floor).
# For each listed command over its target the script prints EXPLAIN QUERY
# PLAN of the statements the command runs.
#
# Snapshots: the script takes two before the timing (so priority-fix sets
# issue counts against one and compare has two to compare), then times
# taking one beside the same copy made by the sqlite3 tool as a floor, and
# reports how much the file grows per page. The snapshots it took are
# deleted at the end (the file keeps its size; SQLite reuses the pages).
#
# usage: bench/reports/run.sh BUILD_DIR [PAGES]
#   ORBISK_BENCH_DB=<file>  use this database (made earlier by gen_property)
#                           instead of generating a new one; property 1.
#   ORBISK_BENCH_KEEP=1     keep the temporary directory (and its database).
#
# Needs: hyperfine, sqlite3, python3, and the targets orbisk and gen_property
# built in BUILD_DIR. Generating 50,000 pages takes 10-15 minutes on 2 cores.
set -euo pipefail
build=$(cd "${1:?usage: bench/reports/run.sh BUILD_DIR [PAGES]}" && pwd)
pages=${2:-50000}
here=$(cd "$(dirname "$0")" && pwd)
orbisk="$build/orbisk"
gen="$build/bench/gen_property"
for tool in hyperfine sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$orbisk" ] || { echo "missing $orbisk (build the orbisk target)" >&2; exit 1; }

work=$(mktemp -d /tmp/orbisk-report-bench.XXXXXX)
cleanup() { [ "${ORBISK_BENCH_KEEP:-}" = 1 ] && echo "kept $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT

# Reading stored pages validates their JSON-LD against the schema.org
# vocabulary in the user cache directory; a copy of the shared vocabulary
# there keeps every run off the network, as on a user's machine after the
# first crawl.
vocab="$here/../../testdata/schemaorg/schemaorg-all-https.jsonld"
export XDG_CACHE_HOME="$work/cache"
export ORBISK_SCHEMA_ORG_URL="http://127.0.0.1:9"
mkdir -p "$XDG_CACHE_HOME/orbisk"
if [ -f "$vocab" ]; then
  cp "$vocab" "$XDG_CACHE_HOME/orbisk/"
else
  echo "note: $vocab missing; JSON-LD validation falls back to its basic checks" >&2
fi

if [ -n "${ORBISK_BENCH_DB:-}" ]; then
  db=$ORBISK_BENCH_DB
  [ -f "$db" ] || { echo "no such database: $db" >&2; exit 1; }
else
  [ -x "$gen" ] || { echo "missing $gen (build the gen_property target)" >&2; exit 1; }
  db="$work/property.db"
  echo "== generating $pages pages into $db" >&2
  "$gen" "$db" "$pages"
fi

echo "== $db: $(du -m "$db" | cut -f1) MB"
sqlite3 "$db" "SELECT 'pages', COUNT(*) FROM scrape_results WHERE property_id = 1;
  SELECT 'non-200', COUNT(*) FROM scrape_results WHERE property_id = 1 AND status_code != 200;
  SELECT 'redirected', COUNT(*) FROM scrape_results WHERE property_id = 1 AND redirect_count > 0;
  SELECT 'duplicate groups', COUNT(*), SUM(n) FROM (SELECT COUNT(*) n FROM scrape_results
    WHERE property_id = 1 AND content_hash IS NOT NULL GROUP BY content_hash HAVING n > 1);
  SELECT 'links', COUNT(*) FROM page_links WHERE property_id = 1;
  SELECT 'analytics rows', COUNT(*) FROM analytics_page_cache WHERE property_id = 1;" |
  tr '|' ' ' | sed 's/^/   /'

# Two snapshots of the property, for the fix list's issue-count changes
# and the comparison.
first_new_snapshot=$(sqlite3 "$db" "SELECT COALESCE(MAX(id), 0) + 1 FROM crawl_snapshots")
for label in bench-a bench-b; do
  "$orbisk" snapshots create -db "$db" -property-id 1 -label "$label" -o json 2>/dev/null >/dev/null
done
# Ids are never reused (a deleted snapshot's id stays taken): ask for them.
snap_a=$(sqlite3 "$db" "SELECT MIN(id) FROM crawl_snapshots WHERE id >= $first_new_snapshot")
snap_b=$(sqlite3 "$db" "SELECT MAX(id) FROM crawl_snapshots WHERE id >= $first_new_snapshot")
delete_snapshots() {
  sqlite3 "$db" "PRAGMA foreign_keys = ON; DELETE FROM crawl_snapshots WHERE id >= $first_new_snapshot;"
}
trap 'delete_snapshots; cleanup' EXIT

query="waterproof jacket"
# name | target ms | arguments after the binary
commands=(
  "pages|200|pages -db $db -property-id 1"
  "pages -analytics|200|pages -db $db -property-id 1 -analytics"
  "search|200|search -db $db -property-id 1 -q '$query'"
  "dashboard|1500|dashboard -db $db -property-id 1"
  "dashboard -o json|1500|dashboard -db $db -property-id 1 -o json"
  "issues seo|200|issues seo -db $db -property-id 1"
  "issues security|200|issues security -db $db -property-id 1"
  "report-broken-links|200|report-broken-links -db $db -property-id 1"
  "report-redirects|200|report-redirects -db $db -property-id 1"
  "report-duplicates|200|report-duplicates -db $db -property-id 1"
  "report-orphans|200|report-orphans -db $db -property-id 1"
  "priority-fix|1000|priority-fix -db $db -property-id 1"
  "priority-fix -o json|1000|priority-fix -db $db -property-id 1 -o json"
  "snapshots compare|1000|snapshots compare -db $db -property-id 1 $snap_a $snap_b"
  "snapshots compare -o json|1000|snapshots compare -db $db -property-id 1 $snap_a $snap_b -o json"
  "monitoring alerts|300|monitoring alerts -db $db -property-id 1"
  "monitoring alerts -o json|300|monitoring alerts -db $db -property-id 1 -o json"
  "export dashboard-summary|1500|export dashboard-summary -db $db -property-id 1 -output $work/summary.json"
)

# Commands not built yet print "not available in this build"; they are
# left out of the measurement.
hf_args=()
names=()
targets=()
for entry in "${commands[@]}"; do
  IFS='|' read -r name target args <<<"$entry"
  if ! err=$(eval "\"$orbisk\" $args" 2>&1 >/dev/null); then
    echo "skip $name: $(echo "$err" | tail -1)" >&2
    continue
  fi
  names+=("$name")
  targets+=("$target")
  hf_args+=(-n "$name" "$orbisk $args")
done
[ ${#names[@]} -gt 0 ] || { echo "no command to measure" >&2; exit 1; }

hyperfine -N --warmup 2 --runs 10 --style basic \
  --export-json "$work/result.json" --export-markdown "$work/result.md" "${hf_args[@]}" >&2
echo
cat "$work/result.md"
echo

printf '%s\n' "${targets[@]}" >"$work/targets"
python3 - "$work/result.json" "$work/targets" "$work/misses" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
targets = [float(t) for t in open(sys.argv[2]).read().split()]
misses = open(sys.argv[3], "w")
print(f"{'command':24} {'median ms':>10} {'target ms':>10}  result")
for r, target in zip(results, targets):
    median = r["median"] * 1000
    ok = median < target
    print(f"{r['command']:24} {median:10.1f} {target:10.0f}  {'pass' if ok else 'MISS'}")
    if not ok:
        print(r["command"], file=misses)
PY

# The statements behind each command, as the storage and report layers
# word them when this script was written (long select lists shortened: the
# plans depend on the WHERE, JOIN and ORDER BY clauses, and no select list
# here is covered by an index). Property 1; other parameters filled in with
# the values the commands bind. The issue commands skip their counts.
light="id, url, title, status_code, redirect_count, seo_verification_errors, security_grade, updated_at"
analytics_joins="FROM scrape_results sr LEFT JOIN analytics_page_cache ac_gsc ON ac_gsc.property_id = sr.property_id AND rtrim(ac_gsc.url, '/') = rtrim(sr.url, '/') AND ac_gsc.source = 'gsc' LEFT JOIN analytics_page_cache ac_ga ON ac_ga.property_id = sr.property_id AND rtrim(ac_ga.url, '/') = rtrim(sr.url, '/') AND ac_ga.source = 'ga4'"
nonempty() { echo "$1 IS NOT NULL AND TRIM($1) != '' AND $1 != '[]' AND $1 != 'null'"; }
seo=$(nonempty sr.seo_verification_errors)
sec=$(nonempty sr.security_verification_errors)
dup="property_id = 1 AND content_hash IS NOT NULL AND TRIM(content_hash) != ''"
match="'\"waterproof\" \"jacket\"'"

statements() {
  case "$1" in
    "pages")
      echo "SELECT $light, html, readable_html, text FROM scrape_results WHERE property_id = 1 ORDER BY updated_at DESC LIMIT 50 OFFSET 0;" ;;
    "pages -analytics")
      echo "SELECT sr.*, ac_gsc.clicks, ac_ga.sessions, ac_ga.page_views $analytics_joins WHERE sr.property_id = 1 ORDER BY sr.updated_at DESC LIMIT 50 OFFSET 0;" ;;
    "search")
      echo "SELECT COUNT(*) FROM scrape_results_fts CROSS JOIN scrape_results sr ON scrape_results_fts.rowid = sr.rowid WHERE scrape_results_fts MATCH $match AND sr.property_id = 1;"
      echo "SELECT sr.id, sr.url, sr.title FROM scrape_results_fts CROSS JOIN scrape_results sr ON scrape_results_fts.rowid = sr.rowid WHERE scrape_results_fts MATCH $match AND sr.property_id = 1 ORDER BY scrape_results_fts.rank LIMIT 50 OFFSET 0;" ;;
    dashboard*)
      echo "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1;"
      echo "SELECT seo_verification_errors, accessibility_verification_errors, accessibility_result, word_count, image_count, internal_links_count, external_links_count, redirect_count, response_time_ms, security_grade, security_verification_errors FROM scrape_results WHERE property_id = 1;"
      echo "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1 AND status_code IS NOT NULL AND status_code != 200;"
      echo "SELECT * FROM (SELECT SUM(status_code = 200), SUM(status_code IS NULL) FROM scrape_results WHERE property_id = 1), (SELECT SUM(redirect_count = 1) FROM scrape_results WHERE property_id = 1);"
      echo "SELECT content_hash, COUNT(*) FROM scrape_results WHERE $dup GROUP BY content_hash HAVING COUNT(*) > 1 ORDER BY COUNT(*) DESC, content_hash ASC;"
      echo "SELECT url FROM scrape_results WHERE property_id = 1 AND content_hash = (SELECT content_hash FROM scrape_results WHERE $dup GROUP BY content_hash HAVING COUNT(*) > 1 LIMIT 1);" ;;
    "issues seo")
      echo "SELECT $light FROM scrape_results sr WHERE sr.property_id = 1 AND $seo AND EXISTS (SELECT 1 FROM json_each(sr.seo_verification_errors) AS je WHERE json_extract(je.value, '\$.severity') = 'error') ORDER BY sr.updated_at DESC LIMIT 50 OFFSET 0;" ;;
    "issues security")
      echo "SELECT $light FROM scrape_results sr WHERE sr.property_id = 1 AND $sec ORDER BY sr.updated_at DESC LIMIT 50 OFFSET 0;" ;;
    "report-broken-links")
      echo "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1 AND (status_code >= 400 OR status_code IS NULL);"
      echo "SELECT $light FROM scrape_results WHERE property_id = 1 AND (status_code >= 400 OR status_code IS NULL) ORDER BY status_code ASC, url ASC LIMIT 50 OFFSET 0;" ;;
    "report-redirects")
      echo "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1 AND redirect_count > 0;"
      echo "SELECT $light FROM scrape_results WHERE property_id = 1 AND redirect_count > 0 ORDER BY redirect_count DESC, url ASC LIMIT 50 OFFSET 0;" ;;
    "report-duplicates")
      echo "SELECT COUNT(*) FROM (SELECT 1 FROM scrape_results WHERE $dup GROUP BY content_hash HAVING COUNT(*) > 1);"
      echo "SELECT content_hash, COUNT(*) FROM scrape_results WHERE $dup GROUP BY content_hash HAVING COUNT(*) > 1 ORDER BY COUNT(*) DESC, content_hash ASC LIMIT 20 OFFSET 0;" ;;
    "report-orphans")
      echo "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1 AND url NOT IN (SELECT to_url FROM page_links WHERE property_id = 1);"
      echo "SELECT $light FROM scrape_results WHERE property_id = 1 AND url NOT IN (SELECT to_url FROM page_links WHERE property_id = 1) ORDER BY url ASC LIMIT 50 OFFSET 0;" ;;
  esac
}

# Prints each statement's plan and its time alone (sqlite3 .timer), so the
# slow statement of a missing command stands out.
explain() {
  while IFS= read -r sql; do
    [ -n "$sql" ] || continue
    echo "-- $sql" | cut -c1-220
    sqlite3 "$db" "EXPLAIN QUERY PLAN $sql" | sed 's/^/   /'
    # The connection settings orbisk uses (page cache, memory map).
    printf '.timer on\nPRAGMA cache_size = -262144;\nPRAGMA mmap_size = 268435456;\n%s\n' "$sql" |
      sqlite3 "$db" | grep -o 'Run Time: real [0-9.]*' | tail -1 | sed 's/^/   /' || true
  done
}

if [ -s "$work/misses" ]; then
  echo
  echo "== query plans of the commands over target"
  while IFS= read -r name; do
    echo
    echo "## $name"
    statements "$name" | explain
  done <"$work/misses"
else
  echo "every command is within its target" >&2
fi

# Taking a snapshot: orbisk, then the same copy in one transaction by the
# sqlite3 tool (its own small page cache, orbisk's memory map), three times
# each, and the bytes the file gains per page.
echo
echo "== snapshots create (50,000 pages: $(sqlite3 "$db" "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1") here)"
used_bytes() {
  sqlite3 "$db" "SELECT (p.page_count - f.freelist_count) * s.page_size
                 FROM pragma_page_count p, pragma_freelist_count f, pragma_page_size s"
}
issue_count() {
  echo "CASE WHEN json_valid($1) THEN json_array_length($1) ELSE 0 END"
}
cat >"$work/floor.sql" <<SQL
PRAGMA mmap_size = 268435456;
BEGIN IMMEDIATE;
INSERT INTO crawl_snapshots (property_id, label) VALUES (1, 'sqlite3 floor');
INSERT INTO scrape_result_snapshots (snapshot_id, url, status_code, title, description,
  redirect_chain, issue_count)
SELECT last_insert_rowid(), url, status_code, title, description, redirect_chain,
  ($(issue_count seo_verification_errors)) + ($(issue_count security_verification_errors))
FROM scrape_results WHERE property_id = 1;
COMMIT;
SQL
before=$(used_bytes)
"$orbisk" snapshots create -db "$db" -property-id 1 -label growth 2>/dev/null
after=$(used_bytes)
pages=$(sqlite3 "$db" "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1")
echo "file growth: $((after - before)) bytes for $pages pages, $(((after - before) / pages)) bytes per page"
hyperfine -N --runs 3 --style basic --export-json "$work/snap.json" \
  -n "orbisk snapshots create" "$orbisk snapshots create -db $db -property-id 1 -label timed" \
  -n "sqlite3 (floor)" "sh -c 'sqlite3 $db < $work/floor.sql'" >&2
python3 - "$work/snap.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    median = r["median"]
    print(f"{r['command']:26} {median * 1000:10.1f} ms  "
          f"(user {r['user'] * 1000:.0f} ms, system {r['system'] * 1000:.0f} ms)"
          + ("" if "floor" in r["command"] else f"  target 3000 ms: {'pass' if median < 3 else 'MISS'}"))
PY

# Exporting every page as JSON Lines to a file: throughput and peak memory,
# beside the sqlite3 tool dumping the same rows as JSON (the floor: no JSON-LD
# check, no analytics figures, no decoding of the stored JSON columns).
echo
echo "== export webpages ($pages pages)"
"$orbisk" monitoring alerts -db "$db" -property-id 1 >/dev/null 2>&1 || true
hyperfine -N --warmup 1 --runs 3 --style basic --export-json "$work/export.json" \
  -n "orbisk export webpages" "$orbisk export webpages -db $db -property-id 1 -output $work/pages.jsonl" \
  -n "sqlite3 -json (floor)" "sh -c 'sqlite3 -json $db \"SELECT * FROM scrape_results WHERE property_id = 1 ORDER BY updated_at DESC\" > $work/floor.json'" >&2
out_bytes=$(stat -c %s "$work/pages.jsonl")
floor_bytes=$(stat -c %s "$work/floor.json")
rss_kb=$( { /usr/bin/time -f '%M' "$orbisk" export webpages -db "$db" -property-id 1 -output "$work/pages.jsonl" 2>&1 >/dev/null; } | tail -1)
floor_rss_kb=$( { /usr/bin/time -f '%M' sqlite3 -json "$db" "SELECT * FROM scrape_results WHERE property_id = 1 ORDER BY updated_at DESC" 2>&1 >"$work/floor.json"; } | tail -1)
python3 - "$work/export.json" "$out_bytes" "$floor_bytes" "$rss_kb" "$floor_rss_kb" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sizes = [int(sys.argv[2]), int(sys.argv[3])]
rss = [int(sys.argv[4]), int(sys.argv[5])]
for r, size, kb in zip(results, sizes, rss):
    median = r["median"]
    rate = size / median / 1e6
    line = (f"{r['command']:26} {median * 1000:10.1f} ms  {size / 1e6:8.1f} MB  "
            f"{rate:7.1f} MB/s  peak RSS {kb / 1024:6.1f} MB")
    if "floor" not in r["command"]:
        ok = rate >= 150 and kb < 100 * 1024
        line += f"  target 150 MB/s, RSS < 100 MB: {'pass' if ok else 'MISS'}"
    print(line)
PY
