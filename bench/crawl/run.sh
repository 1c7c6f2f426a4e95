#!/usr/bin/env bash
# Whole-crawl benchmark: generates a site of PAGES realistic pages (default
# 2000), serves it with nginx on 127.0.0.1, crawls it with the engine (full
# page analysis, results dropped by the callback) and then with
# `wget --recursive --level=inf --delete-after` as the bare-fetch baseline.
# A second engine run without page analysis shows the engine's own share.
#
# usage: bench/crawl/run.sh [BUILD_DIR] [PAGES]
# Needs: python3, nginx (nginx-light), wget, the crawl-bench target built.
set -euo pipefail
build=${1:-build}
pages=${2:-2000}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/crawl-bench"
[ -x "$bench" ] || { echo "missing $bench (build the crawl-bench target)" >&2; exit 1; }
for tool in python3 nginx wget; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/orbisk-crawl-bench.XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/gen_site.py" "$work/site" "$pages" >&2

# JSON-LD validation reads the schema.org vocabulary from the user cache
# directory; a fresh copy there keeps the run off the network.
vocab="$here/../../testdata/schemaorg/schemaorg-all-https.jsonld"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CACHE_HOME/orbisk"
if [ -f "$vocab" ]; then
  cp "$vocab" "$XDG_CACHE_HOME/orbisk/"
else
  echo "note: $vocab missing; validation falls back to its basic checks" >&2
  export ORBISK_SCHEMA_ORG_URL="http://127.0.0.1:9"
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$work/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  types { text/html html; text/plain txt; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
    index index.html;
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/"

echo "== site: $pages pages, $(du -sm "$work/site" | cut -f1) MB, served by nginx at $url"
"$bench" "$url"
"$bench" "$url" --no-analysis

mkdir "$work/wget"
(
  cd "$work/wget"
  /usr/bin/time -f "%e %U %S %M" -o "$work/wget.time" \
    wget --recursive --level=inf --delete-after -nv -o "$work/wget.log" "$url" || true
)
read -r wall user sys maxkb <"$work/wget.time"
fetched=$(grep -c ' URL:' "$work/wget.log" || true)
html=$(grep ' URL:' "$work/wget.log" | grep -vc 'robots.txt' || true)
awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$maxkb" -v f="$fetched" -v h="$html" 'BEGIN {
  printf "wget --recursive --level=inf --delete-after: %d files (%d pages) in %.2f s\n", f, h, w
  printf "  pages/s            %.1f\n", h / w
  printf "  CPU s / 1000 pages %.2f\n", (u + s) * 1000 / h
  printf "  peak RSS           %.1f MiB\n", m / 1024
}'
