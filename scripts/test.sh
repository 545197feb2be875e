#!/usr/bin/env bash
# Installs what is needed, builds the optimised binary that scripts/run.sh runs (so that build is
# checked too), builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test:
# unit tests, fuzz runs and end-to-end tests, all through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
cmake --preset release >/dev/null
cmake --build --preset release
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
