#!/usr/bin/env bash
# Installs what is needed, builds the optimised binary that scripts/run.sh runs (so that build is
# checked too), builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test:
# unit tests, fuzz runs and end-to-end tests, all through ctest. Then builds the binary and the
# threaded suites with ThreadSanitizer and runs those (see the tsan presets for which). The layout
# of the C++ files is checked first: it takes seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
scripts/check-format.sh
cmake --preset release >/dev/null
cmake --build --preset release
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan
