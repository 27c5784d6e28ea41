#!/usr/bin/env bash
# Transfer benchmark of `vemo-dropbox get` and `put` against the curl command, over HTTPS on
# loopback, in the same run:
#
#   - nginx serves the v1 file paths: a static location for /1/files/dropbox/... and, for
#     /1/files_put/..., one that reads the whole body, discards it and answers with metadata;
#   - get and put (one request, --single) of SIZE (1 GiB), each tool in turn, alternating,
#     ROUNDS (3) times; the best time of each counts; prints throughput, the ratio (vemo-dropbox's
#     throughput over curl's; the goal is at least 0.9) and the least CPU time each used;
#   - peak RSS of vemo-dropbox getting and putting 64 MiB and SIZE (goal: under 32 MiB, the same
#     for both sizes within 2 MiB), and of a chunked put of SIZE against the local v1 service
#     (testing/dropbox_v1_service.py), which is also what links the tool's user first.
#
#   bench/dropbox_transfer_bench.sh [VEMO_DROPBOX]
#
# VEMO_DROPBOX defaults to build/release/tools/vemo-dropbox (built here when missing). nginx and
# the local service run on free loopback ports with the test certificates and are stopped again by
# their process ids. Files live on a tmpfs where there is one, so the disk does not set the pace.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size=${VEMO_BENCH_SIZE:-$((1 << 30))}
rounds=${VEMO_BENCH_ROUNDS:-3}
small=$((64 << 20))
limit_kib=$((32 << 10))

dropbox=${1:-$root/build/release/tools/vemo-dropbox}
if [ ! -x "$dropbox" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF \
    -DVEMO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$root/build/release" -t vemo-dropbox >/dev/null
fi
for tool in nginx curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "dropbox_transfer_bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

source "$root/bench/lib/nginx.sh"
source "$root/bench/lib/timing.sh"
bench_setup dropbox-transfer-bench
service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  bench_cleanup
}
trap stop_service EXIT

mkdir -p "$work/dropbox" "$work/home"
truncate -s "$size" "$work/www/large.bin"
truncate -s "$small" "$work/www/small.bin"
head -c "$size" /dev/zero >"$work/upload-large.bin"
head -c "$small" /dev/zero >"$work/upload-small.bin"
echo '{"path": "/bench/upload.bin", "rev": "1a2b3c", "bytes": 0, "is_dir": false}' >"$work/www/answer.json"
bench_start_nginx "client_max_body_size 0;
    location /1/files/dropbox/ { alias $work/www/; }
    location /1/files_put/ {
      # The mirror reads the whole body before the answer goes out; the answer is metadata.
      mirror /discard;
      mirror_request_body on;
      rewrite ^ /answer.json break;
      error_page 405 =200 /answer.json;
      default_type text/javascript;
    }
    location = /discard { internal; return 204; }"
nginx_host=${url#https://}

# The tool's own stores live in the work folder; the local service links its user.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_STATE_HOME="$work/home/state" VEMO_KEYCHAIN=file VEMO_DROPBOX_APP_KEY=appkey VEMO_DROPBOX_APP_SECRET=appsecret
python3 "$root/testing/dropbox_v1_service.py" --certs "$work/certs" --folder "$work/dropbox" >"$work/service.json" &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service.json" ] && break; sleep 0.1; done
service_host=127.0.0.1:$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["https"])' "$work/service.json")
at_service=(--api-host "$service_host" --content-host "$service_host" --web-host "$service_host" --anchors "$ca")
# Sign in as a user would: open the printed address (which approves it), then press Enter.
mkfifo "$work/enter"
"$dropbox" "${at_service[@]}" link --no-browser <"$work/enter" >"$work/link.out" &
link_pid=$!
exec 3>"$work/enter"
for _ in $(seq 100); do grep -q '^https://' "$work/link.out" && break; sleep 0.1; done
curl -sf -o /dev/null --cacert "$ca" "$(grep '^https://' "$work/link.out")"
echo >&3
exec 3>&-
wait "$link_pid"

at_nginx=(--api-host "$nginx_host" --content-host "$nginx_host" --anchors "$ca")
vemo_get() { "$dropbox" "${at_nginx[@]}" get /large.bin "$work/out/vemo.bin" >/dev/null; }
curl_get() { curl -sS --fail --cacert "$ca" -o "$work/out/curl.bin" "$url/1/files/dropbox/large.bin"; }
vemo_put() { "$dropbox" "${at_nginx[@]}" put "$work/upload-large.bin" /bench --single >/dev/null; }
curl_put() {
  curl -sS --fail --cacert "$ca" -X POST -T "$work/upload-large.bin" -H 'Content-Type: application/octet-stream' \
    "$url/1/files_put/dropbox/bench/upload-large.bin" >/dev/null
}
clear_out() { rm -f "$work/out/"*; }

report() { report_against_curl vemo-dropbox "$1" $((size >> 20)) "${@:2}"; }

echo "== $((size >> 20)) MiB over HTTPS (HTTP/2) with nginx on loopback, best of $rounds, alternating"
get_times=$(best_of_alternating "$rounds" vemo_get curl_get clear_out)
report get $get_times
put_times=$(best_of_alternating "$rounds" vemo_put curl_put clear_out)
report put $put_times

peak_rss() { # peak resident set of a command, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
echo "== peak RSS of vemo-dropbox (goal: under 32 MiB, the same for both sizes within 2 MiB)"
status=0
declare -A peaks
for name in small large; do
  bytes=$small
  [ "$name" = large ] && bytes=$size
  peaks[get-$name]=$(peak_rss "$dropbox" "${at_nginx[@]}" get "/$name.bin" "$work/out/rss.bin")
  clear_out
  peaks[put-$name]=$(peak_rss "$dropbox" "${at_nginx[@]}" put "$work/upload-$name.bin" /bench --single)
  awk -v mib=$((bytes >> 20)) -v get="${peaks[get-$name]}" -v put="${peaks[put-$name]}" \
    'BEGIN { printf "%5d MiB  get %6.1f MiB   put %6.1f MiB\n", mib, get / 1024, put / 1024 }'
done
for what in get put; do
  large=${peaks[$what-large]} small=${peaks[$what-small]}
  difference=$((large > small ? large - small : small - large))
  if [ "$large" -ge "$limit_kib" ] || [ "$difference" -gt 2048 ]; then
    echo "$what: peak RSS over the goal" >&2
    status=1
  fi
done

echo "== chunked put of $((size >> 20)) MiB to the local v1 service (2 MiB chunks)"
start=$(date +%s.%N)
chunked=$(peak_rss "$dropbox" "${at_service[@]}" put "$work/upload-large.bin" /bench --chunked)
awk -v s="$start" -v e="$(date +%s.%N)" -v rss="$chunked" -v mib=$((size >> 20)) \
  'BEGIN { printf "%5d MiB  peak RSS %6.1f MiB   %.1f s (the service in Python sets the pace)\n", mib, rss / 1024, e - s }'
[ "$chunked" -lt "$limit_kib" ] || status=1
exit $status
