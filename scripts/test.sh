#!/usr/bin/env bash
# Builds the project and runs every test. With a preset name (asan, tsan), runs
# the suite in that preset instead of the default one.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
