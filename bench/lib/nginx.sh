# Shared by the transfer benchmarks: a work folder on a tmpfs (where there is one) and nginx on a
# free loopback port serving it over HTTPS (HTTP/2) with the test certificates.
#
#   source bench/lib/nginx.sh
#   bench_setup NAME        # sets $work (with certs/, www/, temp/, out/); removed again at exit
#   bench_start_nginx [EXTRA-SERVER-CONFIG]   # sets $url and $ca; waits until www/small.bin answers
#
# nginx is stopped by its process id when the script exits.

bench_setup() {
  local base=/dev/shm
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/vemo-$1.XXXXXX")
  nginx_pid=""
  trap bench_cleanup EXIT
  "$root/testing/make_test_certs.sh" "$work/certs"
  mkdir -p "$work/www" "$work/temp" "$work/out"
  chmod -R a+rwX "$work"
}

bench_cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}

bench_start_nginx() {
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/temp;
  proxy_temp_path $work/temp;
  fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp;
  scgi_temp_path $work/temp;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $work/certs/leaf.pem;
    ssl_certificate_key $work/certs/leaf.key;
    root $work/www;
    ${1:-}
  }
}
CONF
  nginx -c "$work/nginx.conf" -e "$work/error.log" &
  nginx_pid=$!
  url="https://127.0.0.1:$port"
  ca="$work/certs/ca.pem"
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$ca" "$url/small.bin" && break
    sleep 0.1
  done
}
