#!/usr/bin/env bash
# `orbisk crawl -js-render` of the bundled sample site (demo/site, 28 pages,
# served by build/orbisk-demo-site on 127.0.0.1), one page at a time and
# four pages at once. Prints, per run: pages, wall time, pages per second,
# and the peak memory of orbisk, of the browser (all its processes) and of
# both together, as resident set (RSS, shared pages counted in every
# process) and as proportional set (PSS, shared pages split between them).
#
#   bench/headless/run.sh [build-dir] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

tmp=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/orbisk-demo-site" -root "$repo/demo/site" -port "$port" \
  -schema-dir "$repo/testdata/schemaorg" >/dev/null 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
site="http://127.0.0.1:$port/"
export ORBISK_SCHEMA_ORG_URL="http://127.0.0.1:$port"
export TMPDIR="$tmp"

results="$tmp/results"
# measure NAME CONCURRENCY: one crawl into a fresh database, sampled every
# 100 ms by sample_memory.py.
measure() {
  local name=$1 n=$2
  rm -f "$tmp"/db*
  "$build/orbisk" properties create -db "$tmp/db" "Northwind" "$site" >/dev/null
  python3 "$here/sample_memory.py" "$name" "$tmp/db" -- \
    "$build/orbisk" crawl -db "$tmp/db" -property-id 1 -js-render -render-concurrency "$n" \
    | tee -a "$results"
}

echo "Site: $site (demo/site), $runs runs each, $(nproc) CPUs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  measure "1 at a time" 1
  measure "4 at once" 4
done

echo
echo "Medians:"
for name in "1 at a time" "4 at once"; do
  grep "^$name " "$results" | awk -F'|' '{ print $2 }' | sort -n | awk -v n="$name" '
    { v[NR] = $1 } END { printf "  %-12s %6.2f pages/s\n", n, v[int((NR + 1) / 2)] }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
