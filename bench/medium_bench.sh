#!/usr/bin/env bash
# What reading a set back from the medium costs: a durable split against the
# same split with --check-medium, in pairs (A B, then B A), onto an ext4
# image on a loop device of its own (root), or onto DEST when given. Prints
# for each the median wall time, the median of the pairs' ratios
# (--check-medium / plain) and, on the loop device, the bytes read from the
# device during the run (its /sys/block/loopN/stat), which shows the set
# read back from the device and not from the page cache.
#
#   bash bench/medium_bench.sh                     # 1024 MiB, block 64M, 3 pairs
#   SIZE_MIB=256 BLOCK=1M PAIRS=5 bash bench/medium_bench.sh
#   DEST=/media/stick bash bench/medium_bench.sh   # a real stick, no root needed
#
# KARVE is the karve-cli to time (default: build-bench/cli/karve-cli, built
# here with cmake and ninja when missing). SIZE_MIB is at most 1024: the
# image lives beside the build. Needs coreutils, e2fsprogs and util-linux
# for the loop device.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-$BUILD/medium-data}
SIZE_MIB=${SIZE_MIB:-1024}
BLOCK=${BLOCK:-64M}
PAIRS=${PAIRS:-3}
KARVE=${KARVE:-$BUILD/cli/karve-cli}
DEST=${DEST:-}

die() { echo "medium_bench: $*" >&2; exit 1; }
((SIZE_MIB <= 1024)) || die "SIZE_MIB is at most 1024"
if [[ ! -x $KARVE ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARVE_BUILD_APP=OFF >/dev/null
  cmake --build "$BUILD" --target karve-cli >/dev/null
fi

mkdir -p "$WORK"
SRC=$WORK/src.bin
if [[ ! -f $SRC || $(stat -c %s "$SRC") -ne $((SIZE_MIB << 20)) ]]; then
  head -c $((SIZE_MIB << 20)) /dev/urandom >"$SRC"
fi

LOOP=
MNT=
cleanup() {
  if [[ -n $MNT ]]; then umount "$MNT" 2>/dev/null || true; fi
  if [[ -n $LOOP ]]; then losetup -d "$LOOP" 2>/dev/null || true; fi
  rm -f "$WORK/medium.img"
}
trap cleanup EXIT

if [[ -z $DEST ]]; then
  ((EUID == 0)) || die "the loop device needs root (or give DEST=FOLDER)"
  truncate -s $((SIZE_MIB + 256))M "$WORK/medium.img"
  mkfs.ext4 -q -F "$WORK/medium.img"
  LOOP=$(losetup -f --show "$WORK/medium.img")
  MNT=$WORK/mnt
  mkdir -p "$MNT"
  mount "$LOOP" "$MNT"
  DEST=$MNT
fi

# Bytes read from the loop device so far (0 without one).
read_bytes() {
  if [[ -z $LOOP ]]; then echo 0; return; fi
  echo $(($(awk '{print $3}' "/sys/block/$(basename "$LOOP")/stat") * 512))
}

# One timed split into DEST; prints "seconds bytes-read".
run() {
  rm -f "$DEST"/src.bin.*
  sync
  local before after start end
  before=$(read_bytes)
  start=$(date +%s.%N)
  "$KARVE" split "$SRC" -d "$DEST" -b "$BLOCK" "$@" -q
  end=$(date +%s.%N)
  after=$(read_bytes)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $((after - before))"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

plain_t=() check_t=() ratios=() plain_r=() check_r=()
for ((i = 0; i < PAIRS; i++)); do
  if ((i % 2 == 0)); then
    read -r pt pr < <(run --no-check-medium)
    read -r ct cr < <(run --check-medium)
  else
    read -r ct cr < <(run --check-medium)
    read -r pt pr < <(run --no-check-medium)
  fi
  plain_t+=("$pt") check_t+=("$ct") plain_r+=("$pr") check_r+=("$cr")
  ratios+=("$(awk -v c="$ct" -v p="$pt" 'BEGIN {print c / p}')")
done

mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'; }
echo "split of $SIZE_MIB MiB, block $BLOCK, into $DEST, $PAIRS pairs"
printf '%-28s %10s %16s\n' "" "wall (s)" "read from device"
printf '%-28s %10.2f %16s\n' "durable split" "$(printf '%s\n' "${plain_t[@]}" | median)" \
  "$(mib "$(printf '%s\n' "${plain_r[@]}" | median)")"
printf '%-28s %10.2f %16s\n' "durable split, read back" "$(printf '%s\n' "${check_t[@]}" | median)" \
  "$(mib "$(printf '%s\n' "${check_r[@]}" | median)")"
printf '%-28s %10.2f\n' "ratio (median of pairs)" "$(printf '%s\n' "${ratios[@]}" | median)"
