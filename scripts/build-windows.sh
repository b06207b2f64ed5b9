#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: Karve.exe (the dialog)
# 64-bit into build-win64/app/win32/ and 32-bit into build-win32/app/win32/,
# karve-cli.exe into build-win64/cli/, and a zip of the two 64-bit programs
# with a README.txt and the licences, build-win64/karve-VERSION-win64.zip.
# They carry their run-times (no DLL beside them is needed). KARVE_WERROR=ON
# makes warnings errors.
# ISA-L, for the recovery files, is built from Debian's source package by
# scripts/build-isal-mingw.sh; KARVE_RECOVERY=OFF builds without it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
for arch in 64:x86_64 32:i686; do
  bits="${arch%%:*}" triple="${arch#*:}"
  dir="$root/build-win$bits"
  recovery=(-DKARVE_RECOVERY=OFF)
  if [[ ${KARVE_RECOVERY:-ON} != OFF ]]; then
    bash "$root/scripts/build-isal-mingw.sh" "$triple-w64-mingw32"
    recovery=(-DKARVE_RECOVERY=ON -DKARVE_ISAL_ROOT="$root/build-isal/$triple-w64-mingw32")
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKARVE_WERROR="${KARVE_WERROR:-OFF}" "${recovery[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$triple.cmake" >/dev/null
  targets=(Karve)
  [[ $bits == 64 ]] && targets+=(karve-cli)
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
  echo "build-windows: $dir/app/win32/Karve.exe"
done

# The zip: both 64-bit programs, without their debugging sections.
dir="$root/build-win64"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")"
stage="$dir/zip/karve-$version-win64"
rm -rf "$dir/zip" && mkdir -p "$stage"
# The strip of the toolchain CMake found beside the cross compiler.
strip="$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")"
"$strip" -o "$stage/Karve.exe" "$dir/app/win32/Karve.exe"
"$strip" -o "$stage/karve-cli.exe" "$dir/cli/karve-cli.exe"
# What each program is and how to join the parts without it, the licence
# and the notices of the code linked in, with Windows' line ends so Notepad
# shows their lines.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"
sed -e 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
sed -e 's/$/\r/' "$root/packaging/windows/THIRD-PARTY.txt" >"$stage/THIRD-PARTY.txt"
zip="$dir/karve-$version-win64.zip"
rm -f "$zip"
(cd "$dir/zip" && zip -qr -X "$zip" "karve-$version-win64")
echo "build-windows: $zip"
