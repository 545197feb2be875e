#!/usr/bin/env bash
# Fails, naming the places, when a C++ file under src, tests or bench is not laid out as
# .clang-format says. To lay them out: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(--dry-run -Werror)
[[ "${1:-}" == --fix ]] && mode=(-i)
find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 clang-format "${mode[@]}"
