#!/usr/bin/env bash
# Whole `orbisk crawl` of a real site beside wget on the same site, same
# run: the Python manual (python3-doc, ~530 pages) served by nginx with gzip
# on 127.0.0.1. Prints pages per second, CPU seconds and peak RSS of each
# run and the medians; orbisk runs once more with a small SQLite page cache
# to show how much of its memory is that cache.
#
#   bench/crawl_command/run.sh [build-dir] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
root=/usr/share/doc/python3.11/html
[ -d "$root" ] || { echo "python3-doc is not installed (scripts/install-deps)" >&2; exit 1; }

tmp=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx;
  fastcgi_temp_path $tmp/nginx; uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  gzip on;
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
site="http://127.0.0.1:$port/"

# measure NAME PAGES-COMMAND -- COMMAND...: runs COMMAND under GNU time and
# prints one line; PAGES-COMMAND prints the number of pages fetched.
results="$tmp/results"
measure() {
  local name=$1 pages_cmd=$2
  shift 3
  # wget exits non-zero when a page is missing; that is part of the site.
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" >/dev/null 2>&1 || true
  read -r wall user sys rss < <(tail -n 1 "$tmp/time")
  local pages
  pages=$(eval "$pages_cmd")
  awk -v n="$name" -v p="$pages" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
    printf "%-22s %5d pages %7.2f s %8.1f pages/s %6.2f CPU s/1000 pages %7.1f MB peak RSS\n",
      n, p, w, p / w, (u + s) / p * 1000, r / 1024 }' | tee -a "$results"
}

echo "Site: $site ($root), $runs runs each, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  rm -rf "$tmp/wget"
  measure wget "find $tmp/wget -name '*.html' | wc -l" -- \
    wget --recursive --level=inf -P "$tmp/wget" "$site"
  rm -rf "$tmp/wget"
  rm -f "$tmp"/db*
  "$build/orbisk" properties create -db "$tmp/db" "Python docs" "$site" >/dev/null
  measure "orbisk crawl" "sqlite3 $tmp/db 'SELECT COUNT(*) FROM scrape_results'" -- \
    "$build/orbisk" crawl -db "$tmp/db" -property-id 1
done
rm -f "$tmp"/db*
"$build/orbisk" properties create -db "$tmp/db" "Python docs" "$site" >/dev/null
FENM_DB_CACHE_SIZE_KB=8192 FENM_DB_MMAP_SIZE_BYTES=1 \
  measure "orbisk (8 MB cache)" "sqlite3 $tmp/db 'SELECT COUNT(*) FROM scrape_results'" -- \
  "$build/orbisk" crawl -db "$tmp/db" -property-id 1

echo
echo "Medians:"
for name in wget "orbisk crawl"; do
  grep "^$name " "$results" | awk '{ print $(NF-9) }' | sort -n | awk -v n="$name" '
    { v[NR] = $1 } END { printf "  %-14s %8.1f pages/s\n", n, v[int((NR + 1) / 2)] }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
