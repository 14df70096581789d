#!/usr/bin/env bash
# The installed tree: installs the default build into a temporary prefix,
# builds a small application against it with the CMake package and with the
# pkg-config file, and runs it and the installed vsl on an emulated terminal.
# The tree is then moved and used again, so nothing in it may name the prefix
# it was installed to. Reuses the default build (run after scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
build="$src/build/default"
[ -f "$build/CMakeCache.txt" ] || { cmake --preset default >/dev/null && cmake --build --preset default; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

echo "== install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
lib="$(find "$prefix" -name libVslSdkCommon.so -print -quit)"
libdir="$(dirname "${lib#"$prefix"/}")"

# No program or library, built or installed, may search an empty (current
# folder) entry; nothing installed may search the build or source tree.
for f in "$build"/bin/* "$build/$libdir"/*.so "$prefix"/bin/* "$prefix/$libdir"/*.so; do
  runpath="$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  [ -n "$runpath" ] || { echo "install-test: $f has no RUNPATH" >&2; exit 1; }
  case ":$runpath:" in
    *::*) echo "install-test: $f has an empty RUNPATH entry: '$runpath'" >&2; exit 1 ;;
  esac
  case "$f:$runpath" in
    "$prefix"/*"$build"*|"$prefix"/*"$src"*) echo "install-test: $f has RUNPATH '$runpath'" >&2; exit 1 ;;
  esac
done

terminal="$work/terminal"
mkdir -p "$terminal"
printf '[terminal]\nmodel = "Consumer"\nplatform = "PocketPC"\n' >"$terminal/terminal.toml"

consume() {  # <name> <prefix> <cmake options...>
  local name="$1" p="$2"
  shift 2
  cmake -S "$src/tests/install/consumer" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$p" "$@" >/dev/null
  cmake --build "$work/$name" >/dev/null
  # No library path from the environment: the program and the installed
  # libraries must find everything themselves.
  env -u LD_LIBRARY_PATH VSL_TERMINAL="$terminal" VSL_DEBUG=0 "$work/$name/consumer"
}

echo "== consumer with find_package"
consume find-package "$prefix"

echo "== installed vsl"
expect() {  # <fragment> <command...>: the command succeeds and prints the fragment
  local fragment="$1" out
  shift
  out="$(env -u LD_LIBRARY_PATH "$@")"
  case "$out" in
    *"$fragment"*) ;;
    *) echo "install-test: '$*' printed no '$fragment':" >&2; echo "$out" >&2; exit 1 ;;
  esac
}
expect 'Source:VslSdkCommon.dll' env VSL_TERMINAL=none "$prefix/bin/vsl" error 0xE7010057
expect 'PocketPC' "$prefix/bin/vsl" --terminal "$terminal" terminal show

echo "== installed vsl against the consumer as the terminal's owner"
# The consumer is no vsl: its control dispatcher loads vsl's library
# operations from the installed lib folder when the first one arrives.
coproc OWNER { env -u LD_LIBRARY_PATH VSL_TERMINAL="$terminal" VSL_DEBUG=0 "$work/find-package/consumer" hold 2>&1; }
read -r line <&"${OWNER[0]}" || true
[ "$line" = "consumer: ok" ] || { echo "install-test: the consumer did not start: '$line'" >&2; exit 1; }
expect 'Bluetooth  type 1' "$prefix/bin/vsl" --terminal "$terminal" peripheral list
eval "exec ${OWNER[1]}>&-"
wait "$OWNER_PID"

echo "== moved tree: consumer with pkg-config, vsl"
mv "$prefix" "$work/moved"
PKG_CONFIG_PATH="$work/moved/$libdir/pkgconfig" consume pkg-config "$work/nowhere" -DCONSUMER_USE_PKGCONFIG=ON
expect 'PocketPC' "$work/moved/bin/vsl" --terminal "$terminal" terminal show

echo "install-test: ok"
