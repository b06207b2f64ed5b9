#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build (the slow tests
# too), whose .deb is then checked, and once under AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests of the code that runs threads under
# ThreadSanitizer; and the fuzz targets over their corpus and on new inputs.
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

# The code that runs threads, under ThreadSanitizer (clang's): the reading
# thread beside the copy and the recovery coder it feeds (split, repair),
# the two reading threads of a revert on a file system that shares blocks
# (reflink_test, as root), the stream revert's checking thread (through
# karve-cli) and the reading threads' shared stop. Only those tests are built.
tsan_tests=(engine/io/read_back_test engine/operations/round_trip_test
  engine/recovery/recovery_set_test engine/operations/stop_test platform/reflink_test cli/cli_test)
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKARVE_TSAN=ON -DKARVE_BUILD_APP=OFF -DKARVE_WERROR=ON >/dev/null
cmake --build "$root/build-tsan" -j"$(nproc)" --target "${tsan_tests[@]##*/}" karve-cli
for t in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/build-tsan/tests/$t" --gtest_brief=1
done

# The fuzz targets: their corpus (every input that once failed), then about
# a minute of new inputs each.
bash "$root/scripts/fuzz.sh" "$root/build-fuzz"

# The Windows build, its tests under Wine and a smoke test of Karve.exe.
bash "$root/scripts/test-windows.sh"
