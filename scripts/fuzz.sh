#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan+UBSan) and
# runs each for the given number of seconds (default 20, what CI runs; give
# more to search longer). New inputs a run finds go to build/fuzz/corpus/NAME,
# never into the committed seeds; an input that makes a target fail is saved
# in build/fuzz/findings/NAME/ and the script fails. To keep a fixed failure
# fixed, copy its input into fuzz/corpus/NAME/: every build's tests replay it.
#
# CI gives all targets one budget instead (--budget TOTAL: shared evenly,
# at least 10 s each), so adding a target does not lengthen the run.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --budget TOTAL [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
budget=""
if [ "${1:-}" = "--budget" ]; then
  budget="${2:?--budget needs a number of seconds}"
  shift 2
  seconds=""
else
  seconds="${1:-20}"
  shift || true
fi

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j6

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name="$(basename "$src" _fuzz.cpp)"
    targets+=("$name")
  done
fi

if [ -n "$budget" ]; then
  seconds=$(( budget / ${#targets[@]} ))
  [ "$seconds" -ge 10 ] || seconds=10
fi

failed=()
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t"
  findings="build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t (${seconds} s)"
  if ! VSL_TERMINAL=none VSL_DRIVER_MODULES= ASAN_OPTIONS="${ASAN_OPTIONS:-}:abort_on_error=1" \
      "build/fuzz/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "build/fuzz/$t.log"
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "build/fuzz/$t.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in build/fuzz/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
