#!/usr/bin/env bash
# Runs the Java event delivery benchmark over a build, on a fresh emulated
# terminal, in a plain virtual machine (no -Xcheck:jni: it would be timed
# too). Builds nothing: build the vsl_java_bench target first.
#   bench/java/run.sh BUILD_DIR [DeliveryBench arguments...]
# JAVA overrides the java launcher (default: java on PATH); VSL_JAVA_BENCH_MAIN
# runs another main class (com.solvane.bench.OrientationBench).
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [--events N] [--warmup N] [--gap-us N] [--idle-ms N]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 1
shift
java=${JAVA:-java}

classpath="$build/java/vslsdkcommon.jar:$build/java/vslsdkcommon-tests.jar:$build/java/vslsdkcommon-bench.jar"
for jar in ${classpath//:/ }; do
  if [ ! -f "$jar" ]; then
    echo "run.sh: $jar is missing: build the vsl_java_bench target in $build" >&2
    exit 1
  fi
done

terminal=$(mktemp -d "${TMPDIR:-/tmp}/vsl-java-bench.XXXXXX") || exit 1
trap 'rm -rf "$terminal"' EXIT

export VSL_TERMINAL="$terminal"
unset VSL_DRIVER_MODULES

"$java" -Djava.library.path="$build/lib" -cp "$classpath" "${VSL_JAVA_BENCH_MAIN:-com.solvane.bench.DeliveryBench}" "$@"
