#!/usr/bin/env bash
# Whole `orbisk crawl` of real documentation sites beside `wget --recursive`
# in the same run, each served by nginx with gzip on 127.0.0.1:
#   python   the Python manual (python3-doc, ~530 pages)
#   postgres the PostgreSQL manual (postgresql-doc-15, ~1,170 pages)
#   linux    the Linux kernel documentation (linux-doc-6.1, ~3,000 pages of
#            HTML up to 4 MB, plus their text sources)
# and the Python manual once more through bench/crawl_command/latency_relay.py,
# which adds 20 ms each way, as a distant server would.
#
# For each run: pages stored (orbisk: rows; wget: HTML files), wall time,
# pages per second and its ratio to wget's, CPU seconds per 1,000 pages, and
# orbisk's resident memory sampled every 100 ms: the peak and the value at
# every 500 pages. orbisk runs with its default concurrency and with
# -concurrency 1 (the depth-first crawl, one request at a time).
#
#   bench/crawl_command/run.sh [build-dir] [sites...]
#   (sites: python postgres linux relay; default: all four)
# Needs: nginx, wget, python3, sqlite3 and the three documentation packages
# (scripts/install-deps --bench).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sites=("$@")
[ ${#sites[@]} -gt 0 ] || sites=(python postgres linux relay)
here=$(cd "$(dirname "$0")" && pwd)

declare -A roots=(
  [python]=/usr/share/doc/python3.11/html
  [postgres]=/usr/share/doc/postgresql-doc-15/html
  [linux]=/usr/share/doc/linux-doc-6.1/html
  [relay]=/usr/share/doc/python3.11/html
)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# serve ROOT: starts nginx on a free port for ROOT; sets port.
serve() {
  local root=$1 dir
  port=$(free_port)
  dir="$tmp/nginx-$port"
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  client_body_temp_path $dir; proxy_temp_path $dir;
  fastcgi_temp_path $dir; uwsgi_temp_path $dir; scgi_temp_path $dir;
  gzip on;
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
  nginx -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1 &
  pids+=($!)
  wait_port "$port"
}

results="$tmp/results"
# line NAME PAGES WALL USER SYS PEAK-MB MARKS
line() {
  awk -v n="$1" -v p="$2" -v w="$3" -v u="$4" -v s="$5" -v r="$6" -v m="$7" -v base="${wget_rate:-0}" 'BEGIN {
    rate = p / w
    ratio = base > 0 ? sprintf("%5.2fx wget", rate / base) : "          "
    printf "  %-24s %5d pages %7.2f s %7.1f pages/s %s %6.2f CPU s/1000 pages", n, p, w, rate, ratio, (u + s) / p * 1000
    if (r != "") printf " %6.1f MB peak", r
    printf "\n"
    if (m != "") printf "  %-24s RSS by pages stored: %s\n", "", m
  }' | tee -a "$results"
}

# run_wget SITE-URL: wget --recursive into a scratch folder; sets wget_rate.
run_wget() {
  rm -rf "$tmp/wget"
  /usr/bin/time -f '%e %U %S' -o "$tmp/time" \
    wget --recursive --level=inf -q -P "$tmp/wget" "$1" || true
  # wget exits non-zero when a linked file is missing; time then says so
  # on a line of its own before the figures.
  read -r wall user sys < <(tail -n 1 "$tmp/time")
  local pages
  pages=$(find "$tmp/wget" -name '*.html' | wc -l)
  wget_rate=
  line "wget --recursive" "$pages" "$wall" "$user" "$sys" "" ""
  wget_rate=$(awk -v p="$pages" -v w="$wall" 'BEGIN { print p / w }')
  rm -rf "$tmp/wget"
}

# run_orbisk NAME SITE-URL [crawl options...]: one crawl into a fresh database.
run_orbisk() {
  local name=$1 url=$2
  shift 2
  rm -f "$tmp"/db*
  "$build/orbisk" properties create -db "$tmp/db" "Docs" "$url" >/dev/null
  /usr/bin/time -f '%e %U %S' -o "$tmp/time" \
    python3 "$here/sample_rss.py" "$tmp/out" -- \
    "$build/orbisk" crawl -db "$tmp/db" -property-id 1 "$@" >"$tmp/rss" || true
  read -r wall user sys < <(tail -n 1 "$tmp/time")
  local pages peak marks
  pages=$(sqlite3 "$tmp/db" 'SELECT COUNT(*) FROM scrape_results')
  peak=$(awk '{ print $2 }' "$tmp/rss")
  marks=$(cut -d, -f3- "$tmp/rss" | sed 's/^ *[0-9]* pages, *//')
  line "$name" "$pages" "$wall" "$user" "$sys" "$peak" "$marks"
}

# JSON-LD validation reads the vocabulary from the user cache: a copy there
# keeps the runs off the network.
export XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$XDG_CACHE_HOME/orbisk"
cp "$here/../../testdata/schemaorg/schemaorg-all-https.jsonld" "$XDG_CACHE_HOME/orbisk/" 2>/dev/null ||
  export ORBISK_SCHEMA_ORG_URL="http://127.0.0.1:9"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for site in "${sites[@]}"; do
  root=${roots[$site]:-}
  if [ -z "$root" ] || [ ! -d "$root" ]; then
    echo "== $site: skipped (${root:-unknown site} is missing; scripts/install-deps --bench)"
    continue
  fi
  serve "$root"
  if [ "$site" = relay ]; then
    relay_port=$(free_port)
    python3 "$here/latency_relay.py" "$relay_port" "$port" 20 &
    pids+=($!)
    wait_port "$relay_port"
    port=$relay_port
    echo "== python through a 20 ms each-way relay: http://127.0.0.1:$port/"
  else
    echo "== $site: $root on http://127.0.0.1:$port/"
  fi
  url="http://127.0.0.1:$port/"
  run_wget "$url"
  run_orbisk "orbisk crawl" "$url"
  run_orbisk "orbisk -concurrency 1" "$url" -concurrency 1
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
