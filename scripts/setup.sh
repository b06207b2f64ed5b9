#!/usr/bin/env bash
# Installs what building and testing Karve needs on Debian 12 (run as root).
# Does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev llvm-14
  libxxhash-dev xxhash xfsprogs
  libisal-dev nasm
  googletest libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev
  fonts-wqy-zenhei fonts-dejavu-extra
  xvfb xauth openbox
  time
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 fonts-wine xdotool imagemagick
  dpkg-dev file man-db zip lintian bash-completion
  wixl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
