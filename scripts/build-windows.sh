#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64: Karve.exe (the dialog)
# and karve-cli.exe, 64-bit into build-win64/ and 32-bit into build-win32/
# (app/win32/ and cli/); a zip of the two 64-bit programs with a README.txt
# and the licences, build-win64/karve-VERSION-win64.zip; and, with wixl,
# the Windows Installer packages of each, for every user of the machine
# (karve-VERSION-winBITS.msi) or for one user (karve-VERSION-winBITS-user.msi).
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
  cmake --build "$dir" -j"$(nproc)" --target Karve karve-cli
  echo "build-windows: $dir/app/win32/Karve.exe"
done

# What a Windows user gets, for each width: both programs without their
# debugging sections, what each program is and how to join the parts
# without it, the licence and the notices of the code linked in, with
# Windows' line ends so Notepad shows their lines.
stage() {
  local dir="$1" stage="$2" bits="$3"
  rm -rf "$stage" && mkdir -p "$stage"
  # The strip of the toolchain CMake found beside the cross compiler.
  local strip
  strip="$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/CMakeCache.txt")"
  "$strip" -o "$stage/Karve.exe" "$dir/app/win32/Karve.exe"
  "$strip" -o "$stage/karve-cli.exe" "$dir/cli/karve-cli.exe"
  # The README's title names the width it was written for: the 64-bit one.
  sed -e "s/@VERSION@/$version/g" -e "1s/64-bit/$bits-bit/" -e 's/$/\r/' \
    "$root/packaging/windows/README.txt" >"$stage/README.txt"
  sed -e 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
  sed -e 's/$/\r/' "$root/packaging/windows/THIRD-PARTY.txt" >"$stage/THIRD-PARTY.txt"
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build-win64/CMakeCache.txt")"
# Windows Installer tells versions apart by their first three numbers: the
# first one above this version, below which every install is older.
IFS=. read -r major minor build _ <<<"$version"
upgrade_below="$major.$minor.$((build + 1))"

# The zip: the 64-bit programs for those who want no installer.
dir="$root/build-win64"
stage "$dir" "$dir/zip/karve-$version-win64" 64
zip="$dir/karve-$version-win64.zip"
rm -f "$zip"
(cd "$dir/zip" && zip -qr -X "$zip" "karve-$version-win64")
echo "build-windows: $zip"

# The installers. wixl takes the staged files by paths relative to where it
# runs.
for arch in 64:x64 32:x86; do
  bits="${arch%%:*}" msi_arch="${arch#*:}"
  dir="$root/build-win$bits"
  stage "$dir" "$dir/msi/stage" "$bits"
  for scope in perMachine:"" perUser:-user; do
    out="$dir/karve-$version-win$bits${scope#*:}.msi"
    (cd "$dir/msi" && wixl -a "$msi_arch" -D Arch="$msi_arch" -D Scope="${scope%%:*}" \
      -D Version="$version" -D UpgradeBelow="$upgrade_below" -D Stage=stage \
      -o "$out" "$root/packaging/windows/karve.wxs")
    echo "build-windows: $out"
  done
done
