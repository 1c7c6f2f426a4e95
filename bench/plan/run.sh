#!/usr/bin/env bash
# Times the AI action plan briefing (without the model call) on the
# 50,000-page synthetic property of bench/reports (gen_property), and
# reports its mean wall time over five runs and the peak resident memory of
# its process. Targets on the reference machine: under 2 s, peak memory
# under 300 MB.
#
# Peak memory includes SQLite's page cache and memory map (256 MiB each per
# connection by default; FENM_DB_CACHE_SIZE_KB and FENM_DB_MMAP_SIZE_BYTES
# set them) as far as the briefing uses them: its scans read through a small
# cache without the map.
#
# usage: bench/plan/run.sh BUILD_DIR [PAGES]
#   ORBISK_BENCH_DB=<file>  use this database (made by gen_property, or by
#                           the reports or site model benchmarks) instead of
#                           a new one; property 1.
#   ORBISK_BENCH_KEEP=1     keep the temporary directory.
#
# Needs: python3 and the targets gen_property and plan_bench built in
# BUILD_DIR. Generating 50,000 pages takes 10-15 minutes on 2 cores.
set -euo pipefail
build=$(cd "${1:?usage: bench/plan/run.sh BUILD_DIR [PAGES]}" && pwd)
pages=${2:-50000}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/plan_bench"
gen="$build/bench/gen_property"
command -v python3 >/dev/null || { echo "missing python3" >&2; exit 1; }
[ -x "$bench" ] || { echo "missing $bench (build the plan_bench target)" >&2; exit 1; }

work=$(mktemp -d /tmp/orbisk-plan-bench.XXXXXX)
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

ORBISK_BENCH_DB="$db" "$bench" --benchmark_format=json 2>/dev/null >"$work/plan.json"
python3 - "$work/plan.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if not runs or runs[0].get("error_occurred"):
    print("error:", runs[0].get("error_message", "") if runs else "no result")
    sys.exit(1)
r = runs[0]
ms, peak = r["real_time"], r.get("peak_rss_mb", 0)
ok = ms < 2000 and peak < 300
print(f"{'operation':24} {'mean ms':>10} {'target ms':>10} {'peak MB':>8} {'bytes':>8}  result")
print(f"{'ActionPlanBriefing':24} {ms:10.1f} {2000:10.0f} {peak:8.0f} "
      f"{r.get('briefing_bytes', 0):8.0f}  {'pass' if ok else 'MISS'}")
PY
