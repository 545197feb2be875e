#!/usr/bin/env bash
# Tries the README's two commands as a new user meets them: on a minimal Debian 12 root
# (debootstrap's minbase, nothing else installed), from a clone of the committed HEAD.
# Run as root on a Debian machine that reaches the Debian mirror; it takes a while (a base system,
# the packages, two builds and the whole test suite). The root is removed afterwards unless
# KEEP_ROOT=1.
# Usage: scripts/check-minimal-debian.sh [run] [test]      (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

(($# > 0)) || set -- run test
[[ $(id -u) -eq 0 ]] || { echo "check-minimal-debian: run as root" >&2; exit 1; }
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
port=${PORT:-8090}

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

root=$(mktemp -d /var/tmp/tarnwick-minbase.XXXXXX)
# mktemp makes it 0700; as the root directory inside, that would shut every user but root out of
# /lib and everything else (the service user's tests then fail to load their libraries).
chmod 755 "$root"
mounts=()
cleanup() {
  # Every process still running inside the root, then the mounts, innermost first.
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  [[ ${KEEP_ROOT:-0} == 1 ]] && echo "root kept in $root" || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mount_in() { mount "$@" && mounts+=("${@: -1}"); }

echo "== debootstrap --variant=minbase bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
# Every installed Debian has these; debootstrap leaves them to the installer.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root as a mount point of its own, so that `ip netns exec` inside can make it a slave mount.
mount_in --bind "$root" "$root"
for m in proc sys dev dev/pts; do mount_in --bind "/$m" "$root/$m"; done
git clone -q --no-local . "$root/root/tarnwick"

status=0
for step in "$@"; do
  case $step in
    run)
      echo "== scripts/run.sh (then one scrape from outside the root)"
      chroot "$root" /bin/bash -c 'cd /root/tarnwick && exec scripts/run.sh' >"$root/run.log" 2>&1 &
      pid=$!
      ok=0
      for _ in $(seq 1 3600); do
        if curl -sf "http://127.0.0.1:$port/metrics" | grep -q '^dhcpd_leases_stats_count 2$'; then ok=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
      done
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      if ((ok)); then echo "run: the sample lease file is served"; else echo "run: FAILED"; tail -n 30 "$root/run.log"; status=1; fi
      ;;
    test)
      echo "== scripts/test.sh"
      if chroot "$root" /bin/bash -c 'cd /root/tarnwick && exec scripts/test.sh' >"$root/test.log" 2>&1; then
        grep -E 'tests passed|did not run|Skipped' "$root/test.log" || true
      else
        echo "test: FAILED"; grep -E -A20 'tests passed|FAILED' "$root/test.log" | tail -n 40; status=1
        # The root goes at the end: keep what tells why.
        logs=$(mktemp -d /var/tmp/tarnwick-minbase-logs.XXXXXX)
        cp "$root/test.log" "$logs/"
        for d in asan tsan; do
          f="$root/root/tarnwick/build/$d/Testing/Temporary/LastTest.log"
          [[ -f $f ]] && cp "$f" "$logs/LastTest-$d.log"
        done
        echo "test: logs kept in $logs"
      fi
      ;;
    *) echo "check-minimal-debian: unknown step '$step' (run, test)" >&2; exit 2 ;;
  esac
done
exit $status
