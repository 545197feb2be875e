#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and benchmarking tarnwick needs.
# Quick when everything is already there: apt is only asked when a package is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config libboost1.81-dev libprotobuf-dev protobuf-compiler
  libfmt-dev libyaml-dev zlib1g-dev
  # tests
  libgtest-dev libgmock-dev python3 curl prometheus man-db tzdata zsh
  # packaging (cpack's dependency scan, systemd-analyze, the maintainer scripts)
  dpkg-dev systemd adduser
  # benchmarks
  libbenchmark-dev wrk hyperfine nginx-light
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  # Packages that ship a service (prometheus, nginx) must not start it here.
  policy=/usr/sbin/policy-rc.d
  created_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && created_policy=1
  fi
  trap 'if [[ $created_policy == 1 ]]; then rm -f "$policy"; fi' EXIT
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
