#!/usr/bin/env bash
# Times the site model operations of the service object on the 50,000-page
# synthetic property of bench/reports (gen_property) with three competitors
# of 10,000 pages each, and reports each operation's mean wall time over five
# runs and the peak resident memory of its process. Targets on the reference
# machine:
# templates, hub pages, link opportunities, topic coverage and schema
# coverage each under 1 s; each competitor comparison under 2 s; peak
# memory under 300 MB.
#
# Peak memory includes SQLite's page cache and memory map (256 MiB each per
# connection by default; FENM_DB_CACHE_SIZE_KB and FENM_DB_MMAP_SIZE_BYTES
# set them) as far as the operations use them: their scans read through a
# small cache without the map. The competitor comparisons read two
# properties at once, on two connections.
#
# The competitors are copies of the first 10,000 pages of property 1 (with
# their links) under other host names, so their templates and entities
# match the property's: the comparisons do their full work.
#
# usage: bench/sitemodel/run.sh BUILD_DIR [PAGES]
#   ORBISK_BENCH_DB=<file>  use this database (made by gen_property, or by an
#                           earlier run of this script) instead of a new one.
#   ORBISK_BENCH_KEEP=1     keep the temporary directory.
#
# Needs: sqlite3, python3 and the targets gen_property and sitemodel_bench
# built in BUILD_DIR. Generating 50,000 pages takes 10-15 minutes on 2 cores.
set -euo pipefail
build=$(cd "${1:?usage: bench/sitemodel/run.sh BUILD_DIR [PAGES]}" && pwd)
pages=${2:-50000}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/sitemodel_bench"
gen="$build/bench/gen_property"
for tool in sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing $bench (build the sitemodel_bench target)" >&2; exit 1; }

work=$(mktemp -d /tmp/orbisk-sitemodel-bench.XXXXXX)
cleanup() { [ "${ORBISK_BENCH_KEEP:-}" = 1 ] && echo "kept $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT

# Stored JSON-LD is validated with the vocabulary in the user cache
# directory; a copy of the shared one keeps every run off the network.
vocab="$here/../../testdata/schemaorg/schemaorg-all-https.jsonld"
export XDG_CACHE_HOME="$work/cache"
export ORBISK_SCHEMA_ORG_URL="http://127.0.0.1:9"
mkdir -p "$XDG_CACHE_HOME/orbisk"
[ -f "$vocab" ] && cp "$vocab" "$XDG_CACHE_HOME/orbisk/"

if [ -n "${ORBISK_BENCH_DB:-}" ]; then
  db=$ORBISK_BENCH_DB
  [ -f "$db" ] || { echo "no such database: $db" >&2; exit 1; }
else
  [ -x "$gen" ] || { echo "missing $gen (build the gen_property target)" >&2; exit 1; }
  db="$work/property.db"
  echo "== generating $pages pages into $db" >&2
  "$gen" "$db" "$pages"
fi

# Three competitors, each a copy of 10,000 pages of property 1 under its own
# host, made once per database.
if [ "$(sqlite3 "$db" "SELECT COUNT(*) FROM properties")" = 1 ]; then
  echo "== adding three competitors of 10,000 pages" >&2
  for n in 2 3 4; do
    host="https://www.rival$n.example"
    sqlite3 "$db" <<SQL
PRAGMA foreign_keys = ON;
BEGIN;
INSERT INTO properties (id, uuid, name, url, icon)
  VALUES ($n, 'bench-rival-$n', 'Rival $n', '$host/', 'Globe');
CREATE TEMP TABLE pages AS
  SELECT * FROM scrape_results WHERE property_id = 1 ORDER BY rowid LIMIT 10000;
UPDATE pages SET id = id || '-$n', property_id = $n,
  url = replace(url, 'https://www.example.com', '$host');
INSERT INTO scrape_results SELECT * FROM pages;
CREATE TEMP TABLE links AS
  SELECT * FROM page_links WHERE property_id = 1 AND from_url IN
    (SELECT replace(url, '$host', 'https://www.example.com') FROM pages);
INSERT INTO page_links SELECT $n, replace(from_url, 'https://www.example.com', '$host'),
  replace(to_url, 'https://www.example.com', '$host') FROM links;
INSERT INTO page_link_anchors SELECT $n, replace(from_url, 'https://www.example.com', '$host'),
  replace(to_url, 'https://www.example.com', '$host'), anchor_text
  FROM page_link_anchors WHERE property_id = 1 AND from_url IN (SELECT from_url FROM links);
COMMIT;
SQL
  done
  sqlite3 "$db" "INSERT OR REPLACE INTO app_settings (key, value_json) VALUES
    ('property_competitors:1', '[{\"domain\":\"rival2.example\",\"name\":\"Rival 2\",\"source\":\"bench\",\"selected\":true,\"crawl_property_id\":2},{\"domain\":\"rival3.example\",\"name\":\"Rival 3\",\"source\":\"bench\",\"selected\":true,\"crawl_property_id\":3},{\"domain\":\"rival4.example\",\"name\":\"Rival 4\",\"source\":\"bench\",\"selected\":true,\"crawl_property_id\":4}]')"
fi

echo "== $db: $(du -m "$db" | cut -f1) MB"
sqlite3 "$db" "SELECT 'property ' || property_id, COUNT(*), SUM(extracted_entities IS NOT NULL)
  FROM scrape_results GROUP BY property_id;" | tr '|' ' ' | sed 's/^/   /'

# name | target ms
ops=(
  "BM_UrlTemplates|1000"
  "BM_HubPages|1000"
  "BM_LinkOpportunities|1000"
  "BM_TopicCoverage|1000"
  "BM_SchemaCoverage|1000"
  "BM_CompetitorEntityGap|2000"
  "BM_CompetitorTemplateGap|2000"
  "BM_CompetitorQuality|2000"
)
: >"$work/results"
for entry in "${ops[@]}"; do
  IFS='|' read -r name target <<<"$entry"
  ORBISK_BENCH_DB="$db" "$bench" --benchmark_filter="^$name/" --benchmark_format=json \
    2>/dev/null >"$work/$name.json"
  echo "$name $target $work/$name.json" >>"$work/results"
done

python3 - "$work/results" <<'PY'
import json, sys
print(f"{'operation':28} {'mean ms':>10} {'target ms':>10} {'peak MB':>8}  result")
for line in open(sys.argv[1]):
    name, target, path = line.split()
    runs = json.load(open(path))["benchmarks"]
    if not runs or runs[0].get("error_occurred"):
        print(f"{name:28} {'error':>10}  {runs[0].get('error_message', '') if runs else ''}")
        continue
    r = runs[0]
    ms = r["real_time"]
    peak = r.get("peak_rss_mb", 0)
    ok = ms < float(target) and peak < 300
    print(f"{name:28} {ms:10.1f} {float(target):10.0f} {peak:8.0f}  {'pass' if ok else 'MISS'}")
PY
