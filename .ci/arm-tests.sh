#!/usr/bin/env bash
# The C++ suite on the terminal's word size and byte order: a 32-bit ARM cross
# build whose record layout checks are compiled in, with every test program
# run under qemu-arm. Java and the benchmarks are not part of the cross build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs="$(nproc)"

echo "== 32-bit ARM: configure"
cmake --preset arm >/dev/null

echo "== 32-bit ARM: build"
cmake --build --preset arm --parallel "$jobs"

echo "== 32-bit ARM: tests under qemu-arm"
# Tests block on waits with time-outs; more jobs than cores would only make
# the emulated timing worse. A build whose test listing failed under the
# emulator must not pass as "no tests, no failures".
ctest --preset arm --parallel "$jobs" --no-tests=error
