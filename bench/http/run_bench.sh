#!/usr/bin/env bash
# Requests per second on "/healthz" of our HTTP layer, side by side with nginx serving a static
# file of the same size, in one run on loopback ports. Usage:
#   bench/http/run_bench.sh [server-binary] [seconds]
# The server binary defaults to build/bench-http/bench/http/http_bench_server; build it with
#   cmake -S . -B build/bench-http -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF
#   ninja -C build/bench-http http_bench_server
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
server_bin=${1:-$root/build/bench-http/bench/http/http_bench_server}
seconds=${2:-5}
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[[ -x $server_bin ]] || { echo "no server binary at $server_bin" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
ours_pid=""
nginx_pid=""
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_up() {  # url
  for _ in $(seq 1 200); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "server at $1 did not come up" >&2
  return 1
}

ours_port=$(free_port)
"$server_bin" "127.0.0.1:$ours_port" 2>"$work/ours.err" &
ours_pid=$!
wait_up "http://127.0.0.1:$ours_port/healthz"

# The same number of body bytes, as a static file.
curl -fsS "http://127.0.0.1:$ours_port/healthz" -o "$work/healthz"
chmod 644 "$work/healthz"
body_size=$(stat -c %s "$work/healthz")

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /healthz { root $work; default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" 2>>"$work/nginx-error.log" &
nginx_pid=$!
wait_up "http://127.0.0.1:$nginx_port/healthz"

rps() {  # threads connections url
  wrk -t"$1" -c"$2" -d"${seconds}s" "$3" | awk '/^Requests\/sec:/ {print $2}'
}

echo "body: $body_size bytes; ${seconds}s per run; $(nproc) CPUs"
printf '%-22s %14s %14s %8s\n' "load" "tarnwick rps" "nginx rps" "ratio"
for load in "1 1" "2 50"; do
  set -- $load
  ours=$(rps "$1" "$2" "http://127.0.0.1:$ours_port/healthz")
  theirs=$(rps "$1" "$2" "http://127.0.0.1:$nginx_port/healthz")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  printf '%-22s %14s %14s %8s\n' "wrk -t$1 -c$2" "$ours" "$theirs" "$ratio"
done
