#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build (the slow tests
# too), whose .deb is then checked, and once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
# The house style (.clang-format) holds for every C++ file in the tree.
git -C "$root" ls-files -z '*.cpp' '*.h' | (cd "$root" && xargs -0 clang-format --dry-run --Werror)
export QT_QPA_PLATFORM=offscreen
# Every build made here treats warnings as errors, the Windows one included
# (build-windows.sh reads this).
export KARVE_WERROR=ON

bash "$root/scripts/build.sh" "$root/build" -DKARVE_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j2
# The .deb of that build, through lintian.
bash "$root/scripts/test-package.sh" "$root/build"

bash "$root/scripts/build.sh" "$root/build-asan" -DKARVE_SANITIZE=ON -DKARVE_WERROR=ON
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j2 -LE slow

# The Windows build, its tests under Wine and a smoke test of Karve.exe.
bash "$root/scripts/test-windows.sh"
