#!/usr/bin/env bash
# Runs JUnit test classes in a real virtual machine with JNI checking on, on
# a fresh emulated terminal, and fails when the checker reported anything.
#   run_junit.sh JAVA LIBDIR CLASSPATH WORKDIR PRELOAD CLASS...
# PRELOAD is empty or a colon-separated list of libraries to preload (the
# sanitizer runtimes: the java launcher itself is not instrumented).
set -u
java=$1 libdir=$2 classpath=$3 workdir=$4 preload=$5
shift 5

mkdir -p "$workdir"
terminal=$(mktemp -d "$workdir/terminal.XXXXXX") || exit 1
stderr_log="$terminal.stderr"
trap 'rm -rf "$terminal" "$stderr_log"' EXIT

export VSL_TERMINAL="$terminal"
unset VSL_DRIVER_MODULES

if [ -n "$preload" ]; then
  LD_PRELOAD="$preload" "$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
    org.junit.runner.JUnitCore "$@" 2>"$stderr_log"
else
  "$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
    org.junit.runner.JUnitCore "$@" 2>"$stderr_log"
fi
status=$?
cat "$stderr_log" >&2

if grep -q -E 'WARNING|FATAL ERROR in native method' "$stderr_log"; then
  echo "run_junit: the JNI checker reported problems (see WARNING lines above)" >&2
  exit 1
fi
exit $status
