#!/usr/bin/env bash
# Installs the Debian 12 packages that one or more groups of work need:
#   build    compiling and running tarnwick (the default)
#   test     the test suite: unit, fuzz and end-to-end tests, the package tests
#   package  building the Debian package (scripts of packaging/)
#   bench    the benchmarks in bench/
# Quick when everything is already there: apt is only asked when a package is missing.
# Usage: scripts/install-deps.sh [build|test|package|bench]...
set -euo pipefail

build=(g++ cmake ninja-build pkg-config libboost1.81-dev libprotobuf-dev protobuf-compiler
  libfmt-dev libyaml-dev zlib1g-dev libzstd-dev libssl-dev libcrypt-dev)
# cpack's dependency scan needs dpkg-shlibdeps (dpkg-dev) and file.
package=(dpkg-dev file)
# The package tests also run systemd-analyze and the maintainer scripts (adduser).
# The TLS tests make certificates with openssl and bcrypt hashes with htpasswd (apache2-utils).
# The compression tests decode replies with the gzip and zstd commands too.
# The pools page test loads the page in headless Chromium, with JavaScript off.
# The layout of the C++ files is checked with clang-format (scripts/check-format.sh).
test=(libgtest-dev libgmock-dev python3 curl prometheus man-db tzdata zsh systemd adduser openssl apache2-utils
  gzip zstd chromium clang-format "${package[@]}")
bench=(libbenchmark-dev wrk hyperfine nginx-light python3 curl zstd openssl apache2-utils)

(($# > 0)) || set -- build
packages=()
for group in "$@"; do
  case $group in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${build[@]}" "${test[@]}") ;;
    package) packages+=("${build[@]}" "${package[@]}") ;;
    bench) packages+=("${build[@]}" "${bench[@]}") ;;
    *) echo "install-deps: unknown group '$group' (build, test, package, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Each name once, in order.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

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
