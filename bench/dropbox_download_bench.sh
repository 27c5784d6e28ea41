#!/usr/bin/env bash
# Peak memory of a download through the Dropbox client's request engine (DBRequest) into a file,
# over HTTPS on loopback from nginx: 64 MiB and SIZE (1 GiB), each ROUNDS (3) times, with the time
# of curl downloading the same file in the same run for scale. The body is streamed to disk, so
# the peak resident set must be the same for both sizes and stay under 32 MiB.
#
#   bench/dropbox_download_bench.sh [DROPBOX_DOWNLOAD_BENCH]
#
# The program defaults to build/release/bench/dropbox_download_bench (built here when missing).
# nginx (nginx-light) runs on a free loopback port with a temporary configuration and the test
# certificates, and is stopped again by its process id. Files live on a tmpfs where there is one.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${VEMO_BENCH_SIZE:-$((1 << 30))}
rounds=${VEMO_BENCH_ROUNDS:-3}
small=$((64 << 20))
limit_kib=$((32 << 10))

bench=${1:-$root/build/release/bench/dropbox_download_bench}
if [ ! -x "$bench" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" -t dropbox_download_bench >/dev/null
fi
for tool in nginx curl; do
  command -v "$tool" >/dev/null || { echo "dropbox_download_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

source "$root/bench/lib/nginx.sh"
bench_setup dropbox-bench
truncate -s "$size" "$work/www/large.bin"
truncate -s "$small" "$work/www/small.bin"
bench_start_nginx

echo "== DBRequest download to a file over HTTPS (HTTP/2) from nginx on loopback, best of $rounds"
status=0
for name in small large; do
  bytes=$small
  [ "$name" = large ] && bytes=$size
  best_time=999999 peak=0 curl_time=999999
  for _ in $(seq "$rounds"); do
    read -r got _ seconds _ _ rss < <("$bench" "$url/$name.bin" "$ca" "$work/out/db.bin")
    [ "$got" = "$bytes" ] || { echo "dropbox_download_bench: got $got bytes of $bytes" >&2; exit 1; }
    best_time=$(awk -v a="$best_time" -v b="$seconds" 'BEGIN { print (b < a ? b : a) }')
    peak=$(( rss > peak ? rss : peak ))
    rm -f "$work/out/"*
    start=$(date +%s.%N)
    curl -sS --fail --cacert "$ca" -o "$work/out/curl.bin" "$url/$name.bin"
    seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
    curl_time=$(awk -v a="$curl_time" -v b="$seconds" 'BEGIN { print (b < a ? b : a) }')
    rm -f "$work/out/"*
  done
  awk -v mib=$((bytes >> 20)) -v t="$best_time" -v c="$curl_time" -v rss="$peak" -v limit="$limit_kib" 'BEGIN {
    printf "%5d MiB  DBRequest %7.1f MiB/s (%.2f s)   curl %7.1f MiB/s (%.2f s)   peak RSS %5.1f MiB (%s 32 MiB)\n",
      mib, mib / t, t, mib / c, c, rss / 1024, rss < limit ? "under" : "OVER" }'
  [ "$peak" -lt "$limit_kib" ] || status=1
done
exit $status
