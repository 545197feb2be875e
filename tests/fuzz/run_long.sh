#!/usr/bin/env bash
# Runs every fuzz target for a long while (default 600 s each, one after the other) over its seed
# corpus and prints, per target, the inputs tried and whether it crashed. ctest runs the same
# targets for 20 s each; this is for a longer look before a release.
#   tests/fuzz/run_long.sh [BUILD_DIR] [SECONDS]      (BUILD_DIR defaults to build/asan)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/asan}
seconds=${2:-600}
corpus=tests/fuzz/corpus
targets=$(sed -n 's/^tarnwick_add_fuzz(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
[[ -n $targets ]] || { echo "run_long: no fuzz targets found" >&2; exit 2; }
cmake --build "$build" --target $targets >/dev/null || exit 2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log_dir=$(mktemp -d)
failed=0
printf '%-22s %10s %14s %8s\n' target seconds inputs crashes
for t in $targets; do
  start=$(date +%s)
  "$build/tests/fuzz/$t" -seconds="$seconds" -runs=1000000000000 "$corpus/$t" >"$log_dir/$t.log" 2>&1
  status=$?
  took=$(($(date +%s) - start))
  inputs=$(sed -n 's/^fuzz: \([0-9]*\) seeds, \([0-9]*\) mutated inputs.*/\1 + \2/p' "$log_dir/$t.log")
  crashes=0
  if ((status != 0)); then
    crashes=1
    failed=1
    cp "$log_dir/$t.log" "./fuzz-$t.log"
  fi
  printf '%-22s %10s %14s %8s\n' "$t" "$took" "${inputs:-?}" "$crashes"
done
rm -rf "$log_dir"
((failed == 0)) || echo "run_long: a target crashed; its output is in fuzz-<target>.log" >&2
exit $failed
