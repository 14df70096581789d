#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the cross build need.
# Idempotent: packages already present are left alone, and apt is only asked
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev libsqlite3-dev
  zlib1g-dev libtomlplusplus-dev libcli11-dev
  openjdk-17-jdk-headless junit4 libhamcrest-java
  g++-arm-linux-gnueabihf qemu-user
  # The ARM build's zlib, from Debian's multiarch archive (armhf is added below).
  zlib1g-dev:armhf
  clang libclang-rt-dev
  # vsl face: its HTTP server and JSON reader, and the browser its tests drive.
  libcpp-httplib-dev nlohmann-json3-dev chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The face's browser tests drive chromium with puppeteer-core, pinned by its
# lock file; installed once per checkout.
npm_deps() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/face/browser"
  if [ ! -d "$dir/node_modules/puppeteer-core" ]; then
    echo "install-deps: installing $dir's npm packages" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  npm_deps
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
npm_deps
