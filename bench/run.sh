#!/usr/bin/env bash
# Runs the native benchmarks twice, unpinned and pinned to one CPU, with
# repetitions, so that each path and its baseline are compared by their
# medians within one run, with the machine's wake-up noise (unpinned) and
# without it (pinned). Builds nothing: build vsl_bench first.
#   bench/run.sh BUILD_DIR [--cpu N] [--repetitions N] [vsl_bench arguments...]
# Default: CPU 1 for the pinned run, 5 repetitions, only the paired
# benchmarks (pass --benchmark_filter=... to choose others).
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [--cpu N] [--repetitions N] [vsl_bench arguments...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 1
shift
cpu=1
repetitions=5
filter='--benchmark_filter=PingPong|ToListener|ToWindow|CondVar'
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --cpu=*) cpu=${1#--cpu=}; shift ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --repetitions=*) repetitions=${1#--repetitions=}; shift ;;
    --benchmark_filter=*) filter=$1; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

bench="$build/bin/vsl_bench"
if [ ! -x "$bench" ]; then
  echo "run.sh: $bench is missing: build the vsl_bench target in $build" >&2
  exit 1
fi

# The benchmarks boot an emulated terminal of their own; keep it out of the
# user's terminal folder.
terminal=$(mktemp -d "${TMPDIR:-/tmp}/vsl-bench.XXXXXX") || exit 1
trap 'rm -rf "$terminal"' EXIT
export VSL_TERMINAL="$terminal"
unset VSL_DRIVER_MODULES

common=("$filter" "--benchmark_repetitions=$repetitions" --benchmark_report_aggregates_only=true "${args[@]}")
echo "== unpinned"
"$bench" "${common[@]}" || exit 1
echo
echo "== pinned to CPU $cpu"
"$bench" "--pinned=$cpu" "${common[@]}"
