#!/usr/bin/env bash
# Sets up, builds and runs every test, in stages, each timed:
#   the gate: the house style, then a plain build and all its tests (the
#     slow ones too), whose .deb is then checked; a failure here stops the
#     run, as the later stages would only say it again, slower;
#   asan: the tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#   tsan: the tests of the code that runs threads under ThreadSanitizer;
#   fuzz: the fuzz targets over their corpus and on new inputs;
#   windows: the Windows build, its tests under Wine and the programs'.
# Past the gate every stage runs even after another failed, so one run
# names every failure. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# Every build made here treats warnings as errors, the Windows one included
# (build-windows.sh reads this).
export KARVE_WERROR=ON

summary=()
failed=0
# Runs a stage in a shell of its own, which stops at its first failure;
# notes how long it took and whether it passed.
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "test: stage $name" >&2
  set +e
  (
    set -e
    "$@"
  )
  rc=$?
  set -e
  local line
  line="$(printf 'test: %-8s %s %4d s' "$name" "$([[ $rc == 0 ]] && echo passed || echo FAILED)" \
    $((SECONDS - start)))"
  echo "$line" >&2
  summary+=("$line")
  ((rc == 0)) || failed=1
}

report() {
  printf '%s\n' "${summary[@]}" >&2
  exit "$failed"
}

# The house style (.clang-format) holds for every C++ file in the tree.
format() {
  git -C "$root" ls-files -z '*.cpp' '*.h' | (cd "$root" && xargs -0 clang-format --dry-run --Werror)
}

plain() {
  bash "$root/scripts/build.sh" "$root/build" -DKARVE_WERROR=ON
  ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
  # The .deb of that build, through lintian.
  bash "$root/scripts/test-package.sh" "$root/build"
}

asan() {
  bash "$root/scripts/build.sh" "$root/build-asan" -DKARVE_SANITIZE=ON -DKARVE_WERROR=ON
  UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)" -LE slow
}

# The code that runs threads, under ThreadSanitizer (clang's): the reading
# thread beside the copy and the recovery coder it feeds (split, repair),
# the two reading threads of a revert on a file system that shares blocks
# (reflink_test, as root), the stream revert's checking thread (through
# karve-cli) and the reading threads' shared stop. Only those tests are built.
tsan() {
  local tests=(engine/io/read_back_test engine/operations/round_trip_test
    engine/recovery/recovery_set_test engine/operations/stop_test platform/reflink_test
    cli/cli_test)
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKARVE_TSAN=ON -DKARVE_BUILD_APP=OFF -DKARVE_WERROR=ON >/dev/null
  cmake --build "$root/build-tsan" -j"$(nproc)" --target "${tests[@]##*/}" karve-cli
  local t
  for t in "${tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/build-tsan/tests/$t" --gtest_brief=1
  done
}

# The fuzz targets: their corpus (every input that once failed), then about
# a minute of new inputs each.
fuzz() { bash "$root/scripts/fuzz.sh" "$root/build-fuzz"; }

# The Windows build, its tests under Wine, a smoke test of Karve.exe and
# the installers.
windows() { bash "$root/scripts/test-windows.sh"; }

stage format format
((failed == 0)) && stage plain plain
((failed == 0)) || report
stage asan asan
stage tsan tsan
stage fuzz fuzz
stage windows windows
report
