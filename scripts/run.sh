#!/usr/bin/env bash
# Installs what is needed, builds tarnwick and runs it in the foreground on 127.0.0.1:8090.
# With no arguments it serves a freshly written sample lease file (test mode); any arguments
# are passed to the exporter instead, e.g. --dhcpd.leases-file=/var/lib/dhcp/dhcpd.leases.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release

if (($# == 0)); then
  set -- --test-mode
fi
exec build/release/tarnwick --web.listen-address=127.0.0.1:8090 "$@"
