#!/usr/bin/env bash
# Builds the project and runs `vsl demo` on the built-in emulated terminal.
# Extra arguments are passed to vsl instead of "demo" (scripts/demo.sh error 0xE7010057).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ $# -eq 0 ]; then set -- demo; fi
exec build/default/bin/vsl "$@"
