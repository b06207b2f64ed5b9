#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, with clang) and runs each: first over its
# seed corpus (fuzz/corpus/<target>/, where every input that once crashed
# stays), then on new inputs for a fixed number of runs, about a minute
# each. Exits non-zero on a crash, a leak, a hang or a broken rule; the
# input is left in the output folder and named in the log.
#
#   fuzz.sh [BUILD-FOLDER]        default: build-fuzz beside the sources
#   KARVE_FUZZ_SECONDS=900        run each target this long instead
#   KARVE_FUZZ_PARALLEL=1         targets run at once (default: one a core)
#   KARVE_FUZZ_TARGETS="a b"      only these targets
#   KARVE_FUZZ_OUT=DIR            where the logs, the inputs found and any
#                                 crash go (default: a new temporary folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${KARVE_FUZZ_SECONDS:-}"
parallel="${KARVE_FUZZ_PARALLEL:-$(nproc)}"
out="${KARVE_FUZZ_OUT:-$(mktemp -d)}"
mkdir -p "$out"

# Runs that take about a minute each on two cores: the targets that write
# files or code many shards are slower per input.
declare -A runs=(
  [index_decode_fuzz]=200000
  [command_line_fuzz]=1000000
  [dialog_fields_fuzz]=150000
  [recovery_code_fuzz]=3000
  [repair_set_fuzz]=300
)
targets=(${KARVE_FUZZ_TARGETS:-${!runs[@]}})

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKARVE_FUZZ=ON -DKARVE_BUILD_TESTS=OFF -DKARVE_BUILD_APP=OFF \
  -DKARVE_WERROR="${KARVE_WERROR:-OFF}" >/dev/null
built=()
for t in "${targets[@]}"; do
  if [[ -f "$root/fuzz/$t.cpp" ]]; then built+=("$t"); fi
done
cmake --build "$build" -j"$(nproc)" --target "${built[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# run TARGET: the corpus, then new inputs; the log in $out/TARGET.log.
run() {
  local t="$1" limit
  mkdir -p "$out/$t/found"
  if [[ -n "$seconds" ]]; then
    limit=(-max_total_time="$seconds")
  else
    # The time cap only guards against a machine far slower than planned.
    limit=(-runs="${runs[$t]}" -max_total_time=90)
  fi
  # New inputs go to found/; the committed corpus is only read.
  if "$build/fuzz/$t" "${limit[@]}" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/$t/" "$out/$t/found" "$root/fuzz/corpus/$t" >"$out/$t.log" 2>&1; then
    echo "fuzz: $t: $(grep -E '^stat::number_of_executed_units' "$out/$t.log" | awk '{print $2}') runs, no failure"
  else
    echo "fuzz: $t FAILED; the input is in $out/$t/, the log is $out/$t.log:" >&2
    grep -E 'ERROR|SUMMARY|Test unit written|: .*(differs|refused|fails|not)' "$out/$t.log" | head -20 >&2
    return 1
  fi
}

failed=0
pids=()
for t in "${targets[@]}"; do
  if ((${#pids[@]} >= parallel)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
  run "$t" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if ((failed)); then
  echo "fuzz: a target failed; add the input to fuzz/corpus/<target>/ once it is mended" >&2
  exit 1
fi
[[ -n "${KARVE_FUZZ_OUT:-}" ]] || rm -rf "$out"
