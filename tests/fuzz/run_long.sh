#!/usr/bin/env bash
# Runs every fuzz target for a long while (default 600 s each) over its seed corpus and prints, per
# target, the inputs tried and whether it crashed. ctest runs the same targets for 20 s each; this
# is for a longer look. JOBS targets run at once (default 1: one after the other).
#   [JOBS=N] tests/fuzz/run_long.sh [BUILD_DIR] [SECONDS]      (BUILD_DIR defaults to build/asan)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/asan}
seconds=${2:-600}
jobs=${JOBS:-1}
corpus=tests/fuzz/corpus
targets=$(sed -n 's/^tarnwick_add_fuzz(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
[[ -n $targets ]] || { echo "run_long: no fuzz targets found" >&2; exit 2; }
# shellcheck disable=SC2086
cmake --build "$build" --target $targets >/dev/null || exit 2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log_dir=$(mktemp -d)

run_one() {
  local t=$1 start status
  start=$(date +%s)
  "$build/tests/fuzz/$t" -seconds="$seconds" -runs=1000000000000 "$corpus/$t" >"$log_dir/$t.log" 2>&1
  status=$?
  echo "$status $(($(date +%s) - start))" >"$log_dir/$t.status"
}

running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %8s %16s %8s\n' target seconds inputs crashes
for t in $targets; do
  read -r status took <"$log_dir/$t.status"
  inputs=$(sed -n 's/^fuzz: \([0-9]*\) seeds, \([0-9]*\) mutated inputs.*/\1 + \2/p' "$log_dir/$t.log")
  crashes=0
  if ((status != 0)); then
    crashes=1
    failed=1
    cp "$log_dir/$t.log" "./fuzz-$t.log"
  fi
  printf '%-22s %8s %16s %8s\n' "$t" "$took" "${inputs:-?}" "$crashes"
done
rm -rf "$log_dir"
((failed == 0)) || echo "run_long: a target crashed; its output is in fuzz-<target>.log" >&2
exit $failed
