#!/bin/sh
# The bench build of an earlier revision, for `collector_read_bench --baseline` and
# `bench/e2e/scrape_bench.py --baseline`:
#
#   bench/collector/build_baseline.sh REV DIR
#
# unpacks REV into DIR/src, builds its read_once, collector_read_bench and tarnwick there, and
# prints the build directory to pass as --baseline.
set -eu
rev=$1
dir=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$dir/src"
mkdir -p "$dir/src"
git -C "$repo" archive "$rev" | tar -x -C "$dir/src"
cd "$dir/src"
cmake --preset bench >/dev/null
cmake --build build/bench -j2 --target read_once collector_read_bench tarnwick >/dev/null
echo "$dir/src/build/bench"
