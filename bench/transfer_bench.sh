#!/usr/bin/env bash
# Transfer benchmark of vemo-fetch (the URL connection of vemo::net) against the curl command, over
# HTTPS on loopback against nginx, in the same run:
#
#   - download of SIZE (1 GiB) to a file, and upload of SIZE from a file (PUT), each tool in turn,
#     alternating, ROUNDS (5) times; the best time of each counts; prints throughput, the ratio
#     (vemo-fetch's throughput over curl's) and the least CPU time each client used, which shows
#     the clients' own cost even when other work on the machine slows the transfers down;
#   - peak RSS of vemo-fetch (/usr/bin/time -v) downloading and uploading 64 MiB and SIZE.
#
#   bench/transfer_bench.sh [VEMO_FETCH]
#
# VEMO_FETCH defaults to build/release/tools/vemo-fetch (built here when missing). nginx
# (Debian's nginx-light) is started on a free loopback port with a temporary configuration and
# the test certificates (testing/make_test_certs.sh), and stopped again by its process id. Data
# lives on a tmpfs where there is one, so the disk does not set the pace.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${VEMO_BENCH_SIZE:-$((1 << 30))}
rounds=${VEMO_BENCH_ROUNDS:-5}
small=$((64 << 20))

fetch=${1:-$root/build/release/tools/vemo-fetch}
if [ ! -x "$fetch" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF \
    -DVEMO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$root/build/release" -t vemo-fetch >/dev/null
fi
for tool in nginx curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "transfer_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

source "$root/bench/lib/nginx.sh"
source "$root/bench/lib/timing.sh"
bench_setup transfer-bench
mkdir -p "$work/www/upload"
chmod a+rwX "$work/www/upload"
truncate -s "$size" "$work/www/large.bin"
truncate -s "$small" "$work/www/small.bin"
head -c "$size" /dev/zero >"$work/upload-large.bin"
head -c "$small" /dev/zero >"$work/upload-small.bin"
bench_start_nginx "client_max_body_size 0;
    location /upload/ {
      dav_methods PUT;
      client_body_temp_path $work/www/upload;
    }"

vemo_download() { "$fetch" --anchors "$ca" -o "$work/out/vemo.bin" "$url/large.bin"; }
curl_download() { curl -sS --fail --cacert "$ca" -o "$work/out/curl.bin" "$url/large.bin"; }
vemo_upload() { "$fetch" --anchors "$ca" -X PUT --data-file "$work/upload-large.bin" "$url/upload/vemo.bin" >/dev/null; }
curl_upload() { curl -sS --fail --cacert "$ca" -T "$work/upload-large.bin" "$url/upload/curl.bin" >/dev/null; }

clear_out() { rm -f "$work/out/"* "$work/www/upload/"*; }

report() { report_against_curl vemo-fetch "$1" $((size >> 20)) "${@:2}"; }

echo "== $((size >> 20)) MiB over HTTPS (HTTP/2) to nginx on loopback, best of $rounds, alternating"
download_times=$(best_of_alternating "$rounds" vemo_download curl_download clear_out)
report download $download_times
upload_times=$(best_of_alternating "$rounds" vemo_upload curl_upload clear_out)
report upload $upload_times

peak_rss() { # peak resident set of a vemo-fetch run, in KiB
  /usr/bin/time -v "$fetch" --anchors "$ca" "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
echo "== peak RSS of vemo-fetch"
for name in small large; do
  bytes=$small
  [ "$name" = large ] && bytes=$size
  down=$(peak_rss -o "$work/out/rss.bin" "$url/$name.bin")
  up=$(peak_rss -X PUT --data-file "$work/upload-$name.bin" "$url/upload/rss.bin")
  awk -v mib=$((bytes >> 20)) -v down="$down" -v up="$up" \
    'BEGIN { printf "%5d MiB  download %6.1f MiB   upload %6.1f MiB\n", mib, down / 1024, up / 1024 }'
  rm -f "$work/out/"* "$work/www/upload/"*
done
