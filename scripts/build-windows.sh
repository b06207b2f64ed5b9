#!/usr/bin/env bash
# Cross-builds Karve.exe for Windows with MinGW-w64: 64-bit into
# build-win64/app/win32/Karve.exe and 32-bit into build-win32/app/win32/Karve.exe.
# Both carry their run-times (no DLL beside them is needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
for arch in 64:x86_64 32:i686; do
  dir="$root/build-win${arch%%:*}"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-${arch#*:}.cmake" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target Karve
  echo "build-windows: $dir/app/win32/Karve.exe"
done
