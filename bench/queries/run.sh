#!/usr/bin/env bash
# Whole-command timing of `orbisk properties list` beside the sqlite3 tool
# reading the same table of the same file. Target: orbisk within 3x of
# sqlite3. Usage: bench/queries/run.sh [build-dir]
set -euo pipefail
build=${1:-build}
orbisk=$(cd "$build" && pwd)/orbisk
command -v hyperfine >/dev/null || { echo "hyperfine not installed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
db=$tmp/orbisk.db
# A file with the full schema, 20 properties and 5000 pages.
"$orbisk" properties list -db "$db" >/dev/null
sqlite3 "$db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO properties (uuid, name, url) SELECT 'uuid-' || i, 'Site ' || i, 'https://site' || i || '.test' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO scrape_results (id, property_id, url, title, text, html)
SELECT 'page-' || i, 1 + i % 20, 'https://site' || (1 + i % 20) || '.test/' || i, 'Page ' || i,
       'words of page number ' || i, '<html><body>' || hex(randomblob(2000)) || '</body></html>' FROM n;
INSERT INTO app_settings (key, value_json) VALUES ('cli_default_property', '{"property_id":3}');
SQL

hyperfine -N --warmup 5 --min-runs 50 --export-json "$tmp/result.json" \
  "$orbisk properties list -db $db" \
  "sqlite3 $db 'select * from properties'"

python3 - "$tmp/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
orbisk, tool = r[0]["mean"], r[1]["mean"]
ratio = orbisk / tool
print(f"orbisk properties list: {orbisk*1000:.2f} ms, sqlite3: {tool*1000:.2f} ms, ratio {ratio:.2f} (target <= 3)")
PY
