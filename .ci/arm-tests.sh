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
#
# A death test re-executes its own program for the child, and so do the
# registry's kill trials (the writer they kill is the test program restarted).
# Without a binfmt_misc entry for ARM the kernel cannot run that program
# (qemu-user does not follow execve), so those tests are left out here; they
# run in the native suites.
exclude=()
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]; then
  echo "arm-tests: no binfmt_misc entry for qemu-arm: skipping death tests and kill trials" >&2
  exclude=(--exclude-regex 'DeathTest\.|RegistryKillTrials\.')
fi
ctest --preset arm --parallel "$jobs" --no-tests=error "${exclude[@]}"
