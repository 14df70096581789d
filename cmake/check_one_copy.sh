#!/usr/bin/env bash
# check_one_copy.sh NM READELF "soname=object:object:... ..." file...
# Fails when a program or library (file) defines a symbol that a project
# library it links (a DT_NEEDED entry) also defines: two copies of a function
# or of a piece of process-wide state in one process. A library's definitions
# are the strong global symbols of its object files (there, hidden symbols
# are still global; weak ones are inline functions and templates, which every
# user may hold). A file's are all its definitions but weak ones, local ones
# included, since the linker makes hidden symbols local. The toolchain's
# reserved names (a leading underscore not followed by Z) are not compared.
set -euo pipefail
nm="$1" readelf="$2" libraries="$3"
shift 3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# defined <types> <file>...: the files' defined symbols of those nm types, sorted.
defined() {
  local types="$1"
  shift
  "$nm" --defined-only "$@" | awk -v types="$types" '
    NF == 3 && index(types, $2) && $3 !~ /^_[^Z]/ { print $3 }' | LC_ALL=C sort -u
}

failures=0
for file in "$@"; do
  needed="$("$readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  own=""
  for entry in $libraries; do
    soname="${entry%%=*}" objects="${entry#*=}"
    grep -qxF "$soname" <<<"$needed" || continue
    if [ ! -f "$work/$soname" ]; then
      IFS=: read -r -a list <<<"$objects"
      defined TDBRGS "${list[@]}" >"$work/$soname"
    fi
    if [ -z "$own" ]; then
      own="$work/own"
      defined TtDdBbRrGgSs "$file" >"$own"
    fi
    LC_ALL=C comm -12 "$own" "$work/$soname" >"$work/both"
    if [ -s "$work/both" ]; then
      echo "$file links $soname and also defines $(wc -l <"$work/both") of its symbols:" >&2
      sed 's/^/  /' "$work/both" | head -20 >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "one_copy: none of $# programs and libraries holds a second copy of a library symbol"
