#!/usr/bin/env bash
# Runs JUnit test classes in a real virtual machine with JNI checking on, on
# a fresh emulated terminal, and fails when the checker reported anything.
# The checker writes its warnings to standard output, between JUnit's own
# lines, so both streams are kept and searched.
#   run_junit.sh JAVA LIBDIR CLASSPATH WORKDIR PRELOAD CLASS...
# PRELOAD is empty or a colon-separated list of libraries to preload (the
# sanitizer runtimes: the java launcher itself is not instrumented).
set -u
java=$1 libdir=$2 classpath=$3 workdir=$4 preload=$5
shift 5

mkdir -p "$workdir"
terminal=$(mktemp -d "$workdir/terminal.XXXXXX") || exit 1
output_log="$terminal.log"
trap 'rm -rf "$terminal" "$output_log"' EXIT

export VSL_TERMINAL="$terminal"
unset VSL_DRIVER_MODULES

if [ -n "$preload" ]; then
  LD_PRELOAD="$preload" "$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
    org.junit.runner.JUnitCore "$@" >"$output_log" 2>&1
else
  "$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
    org.junit.runner.JUnitCore "$@" >"$output_log" 2>&1
fi
status=$?
cat "$output_log"

if grep -q -E 'WARNING|FATAL ERROR in native method' "$output_log"; then
  echo "run_junit: the JNI checker reported problems (see WARNING lines above)" >&2
  exit 1
fi
exit $status
