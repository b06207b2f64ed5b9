#!/usr/bin/env bash
# Times karve-cli split and revert against coreutils split -b and cat on the
# same file, in pairs within one run, and prints the medians, their ratio
# (karve / peer), the peak memory and the minor page faults of each.
#
#   bash bench/bench.sh                  # 1 GiB, blocks 1M and 64M, 5 pairs each
#   PAIRS=9 BLOCKS="1M 64M" SIZE_MIB=1024 WORK=/var/tmp/karve-bench bash bench/bench.sh
#   XFS=0 bash bench/bench.sh            # leave out the XFS rows
#   FILES=0 XFS=0 bash bench/bench.sh    # the stream rows alone (STREAMS=0 leaves them out)
#
# Then, run as root, the same on an XFS image with reflink on a loop device:
# split -b 1M against karve-cli split (and the new space the parts took), and
# a verified revert against sha256sum -c over the parts followed by cat.
#
# Needs: cmake, ninja, a C++ compiler, coreutils, GNU time (/usr/bin/time);
# for XFS, xfsprogs and root.
# Only ratios from one run mean anything: the machine's speed drifts between runs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-$BUILD/data}
PAIRS=${PAIRS:-5}
BLOCKS=${BLOCKS:-"1M 64M"}
SIZE_MIB=${SIZE_MIB:-1024}
TIME=/usr/bin/time

die() { echo "bench: $*" >&2; exit 1; }
[[ -x $TIME ]] || die "GNU time is missing (apt-get install time)"
command -v split >/dev/null && command -v cat >/dev/null || die "coreutils are missing"

echo "== building karve-cli (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVE_BUILD_APP=OFF -DKARVE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target karve-cli >/dev/null
KARVE=$BUILD/cli/karve-cli

mkdir -p "$WORK"
fs_type=$(stat -f -c %T "$WORK")
[[ $fs_type == tmpfs || $fs_type == ramfs ]] &&
  die "$WORK is on $fs_type; give WORK= a folder on the disk's file system"
source_file=$WORK/source.bin
want_bytes=$((SIZE_MIB * 1048576))
if [[ ! -f $source_file || $(stat -c %s "$source_file") -ne $want_bytes ]]; then
  echo "== writing $SIZE_MIB MiB of random bytes to $source_file"
  head -c "$want_bytes" /dev/urandom >"$source_file"
fi

thp=$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo "?")
echo "== $(uname -sr), $(nproc) cores, THP $thp, $fs_type at $WORK"
echo "== $SIZE_MIB MiB file, $PAIRS pairs per row, order alternating within pairs"

# Results: one line per run in $results: block op tool seconds maxrss_kib minor_faults cpu_seconds
results=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$results" "$scratch"' EXIT

# settle: no dirty pages of an earlier run are left to write back while the
# next one is timed, and every input is in the page cache.
settle() {
  sync
  cat "$@" >/dev/null
}

# timed BLOCK OP TOOL OUTFILE CMD...: runs CMD with stdout to OUTFILE and
# records wall time, peak resident memory and minor faults.
timed() {
  local block=$1 op=$2 tool=$3 out=$4
  shift 4
  local t0=$EPOCHREALTIME
  if ! "$TIME" -f "%M %R %U %S" -o "$scratch/time" "$@" >"$out" 2>"$scratch/err"; then
    cat "$scratch/err" >&2
    die "failed: $*"
  fi
  local t1=$EPOCHREALTIME
  local rss faults user sys
  read -r rss faults user sys <"$scratch/time"
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  echo "$block $op $tool $secs $rss $faults $cpu" >>"$results"
  printf '   %-4s %-7s %-10s %8.3f s  cpu %7.3f s  %7.1f MiB  %8d minor faults\n' \
    "$block" "$op" "$tool" "$secs" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$faults"
}

bytes_of() {
  local n=${1%[MmGg]}
  case $1 in
    *[Mm]) echo $((n * 1048576)) ;;
    *[Gg]) echo $((n * 1073741824)) ;;
    *) echo "$1" ;;
  esac
}

[[ ${FILES:-1} == 0 ]] && BLOCKS=""
for block in $BLOCKS; do
  block_bytes=$(bytes_of "$block")
  parts=$(((want_bytes + block_bytes - 1) / block_bytes))

  # Split: karve-cli writes beside its source, so the source is linked into a
  # folder of its own; split -b writes into the same folder.
  sd=$WORK/split-$block
  rm -rf "$sd" && mkdir -p "$sd"
  ln "$source_file" "$sd/F"
  clean_split() { rm -f "$sd"/F.INDEX "$sd"/F.PART_* "$sd"/peer.*; }

  # Revert: parts made once by karve-cli; karve-cli rebuilds F, cat writes peer.out.
  rd=$WORK/revert-$block
  rm -rf "$rd" && mkdir -p "$rd"
  ln "$source_file" "$rd/F"
  "$KARVE" split "$rd/F" --block-size "$block_bytes" >/dev/null
  rm -f "$rd/F"
  part_list=()
  for ((n = 1; n <= parts; n++)); do part_list+=("$rd/F.PART_$n"); done
  clean_revert() { rm -f "$rd/F" "$rd/peer.out"; }

  echo "== block $block ($parts parts)"
  for ((i = 1; i <= PAIRS; i++)); do
    # The first pair also checks that each tool wrote what it should.
    run_karve_split() {
      clean_split; settle "$sd/F"
      timed "$block" split karve-cli /dev/null "$KARVE" split "$sd/F" --block-size "$block_bytes"
      ((i > 1)) || cat "${part_list[@]/#$rd/$sd}" | cmp -s - "$source_file" ||
        die "karve-cli split at $block wrote wrong parts"
    }
    run_peer_split() {
      clean_split; settle "$sd/F"
      timed "$block" split "split" /dev/null split -b "$block_bytes" -d -a 6 "$sd/F" "$sd/peer."
      ((i > 1)) || cat "$sd"/peer.* | cmp -s - "$source_file" || die "split at $block went wrong"
    }
    run_karve_revert() {
      clean_revert; settle "${part_list[@]}"
      timed "$block" revert karve-cli /dev/null "$KARVE" revert "$rd/F.INDEX"
      ((i > 1)) || cmp -s "$rd/F" "$source_file" || die "karve-cli revert at $block went wrong"
    }
    run_peer_revert() {
      clean_revert; settle "${part_list[@]}"
      timed "$block" revert "cat" "$rd/peer.out" cat "${part_list[@]}"
      ((i > 1)) || cmp -s "$rd/peer.out" "$source_file" || die "cat at $block went wrong"
    }
    if ((i % 2)); then
      run_karve_split; run_peer_split; run_karve_revert; run_peer_revert
    else
      run_peer_split; run_karve_split; run_peer_revert; run_karve_revert
    fi
  done
  clean_split; clean_revert
  rm -rf "$sd" "$rd"
done

# Streams: karve-cli split - from a pipe against split -b from the same pipe,
# and karve-cli revert -o - (each part checked before it goes out) into a
# pipe against cat of the parts into the same pipe. The producer and the
# consumer are the same for both tools: cat.
STREAM_BLOCK=${STREAM_BLOCK:-64M}
stream_rows() {
  local block=$STREAM_BLOCK block_bytes
  block_bytes=$(bytes_of "$block")
  local parts=$(((want_bytes + block_bytes - 1) / block_bytes))
  local sd=$WORK/stream-$block
  rm -rf "$sd" && mkdir -p "$sd/karve" "$sd/peer" "$sd/revert"
  ln "$source_file" "$sd/revert/F"
  "$KARVE" split "$sd/revert/F" --block-size "$block_bytes" >/dev/null
  rm -f "$sd/revert/F"
  local part_list=()
  for ((n = 1; n <= parts; n++)); do part_list+=("$sd/revert/F.PART_$n"); done
  echo "== streams: block $block ($parts parts), producer and consumer cat"
  for ((i = 1; i <= PAIRS; i++)); do
    s_karve_split() {
      rm -f "$sd"/karve/*; settle "$source_file"
      timed "$block" psplit karve-cli /dev/null sh -c \
        'cat "$1" | "$2" split - "$3/F" --block-size "$4"' sh "$source_file" "$KARVE" "$sd/karve" "$block_bytes"
      ((i > 1)) || cat "${part_list[@]/#$sd\/revert/$sd/karve}" | cmp -s - "$source_file" ||
        die "karve-cli split from a pipe wrote wrong parts"
    }
    s_peer_split() {
      rm -f "$sd"/peer/*; settle "$source_file"
      timed "$block" psplit "split" /dev/null sh -c \
        'cat "$1" | split -b "$2" -d -a 6 - "$3/peer."' sh "$source_file" "$block_bytes" "$sd/peer"
    }
    s_karve_revert() {
      settle "${part_list[@]}"
      timed "$block" prevert karve-cli /dev/null sh -c \
        '"$1" revert "$2" -o - 2>/dev/null | cat >/dev/null' sh "$KARVE" "$sd/revert/F.INDEX"
      ((i > 1)) || "$KARVE" revert "$sd/revert/F.INDEX" -o - 2>/dev/null | cmp -s - "$source_file" ||
        die "karve-cli revert -o - went wrong"
    }
    s_peer_revert() {
      settle "${part_list[@]}"
      timed "$block" prevert "cat" /dev/null sh -c 'shift; cat "$@" | cat >/dev/null' sh x "${part_list[@]}"
    }
    if ((i % 2)); then
      s_karve_split; s_peer_split; s_karve_revert; s_peer_revert
    else
      s_peer_split; s_karve_split; s_peer_revert; s_karve_revert
    fi
  done
  rm -rf "$sd"
}
if [[ ${STREAMS:-1} != 0 ]]; then stream_rows; fi

# XFS with reflink: the kernel copy shares the source's blocks.
xfs_rows() {
  if [[ ${XFS:-1} == 0 ]]; then return; fi
  if ((EUID != 0)); then echo "== XFS rows skipped: they need root to mount an image"; return; fi
  command -v mkfs.xfs >/dev/null || { echo "== XFS rows skipped: mkfs.xfs missing (xfsprogs)"; return; }
  local image=$WORK/xfs.img mnt=$WORK/xfs-mnt
  rm -f "$image"
  truncate -s $((SIZE_MIB * 4 + 512))M "$image"
  mkfs.xfs -q -m reflink=1 "$image"
  mkdir -p "$mnt"
  mount -o loop "$image" "$mnt"
  # shellcheck disable=SC2064
  trap "umount '$mnt' 2>/dev/null; rm -f '$image'; rm -rf '$results' '$scratch'" EXIT
  cp "$source_file" "$mnt/F"
  sync
  local block=1M block_bytes=1048576
  local parts=$(((want_bytes + block_bytes - 1) / block_bytes))
  local xs=$mnt/split xr=$mnt/revert
  mkdir -p "$xs" "$xr"
  cp --reflink=always "$mnt/F" "$xs/F"
  "$KARVE" split "$mnt/F" --block-size "$block_bytes" >/dev/null
  mv "$mnt"/F.INDEX "$mnt"/F.PART_* "$xr/"
  local part_list=()
  for ((n = 1; n <= parts; n++)); do part_list+=("$xr/F.PART_$n"); done
  (cd "$xr" && sha256sum F.PART_* >sums)
  used() { df -B1 --output=used "$mnt" | tail -n1; }
  echo "== XFS (reflink) at $mnt, block $block ($parts parts)"
  local before after
  for ((i = 1; i <= PAIRS; i++)); do
    x_karve_split() {
      rm -f "$xs"/F.INDEX "$xs"/F.PART_*; sync; before=$(used)
      timed xfs split karve-cli /dev/null "$KARVE" split "$xs/F" --block-size "$block_bytes"
      sync; after=$(used)
      echo "xfs space karve-cli $(((after - before) / 1048576))" >>"$results.space"
    }
    x_peer_split() {
      rm -f "$xs"/peer.*; sync
      timed xfs split "split" /dev/null split -b "$block_bytes" -d -a 6 "$xs/F" "$xs/peer."
      rm -f "$xs"/peer.*
    }
    x_karve_revert() {
      rm -f "$xr/F"; sync; cat "${part_list[@]}" >/dev/null
      timed xfs vrevert karve-cli /dev/null "$KARVE" revert "$xr/F.INDEX"
    }
    x_peer_revert() {
      rm -f "$xr/peer.out"; sync; cat "${part_list[@]}" >/dev/null
      timed xfs vrevert "cat" /dev/null sh -c 'cd "$1" && sha256sum -c --quiet sums && shift && cat "$@" >peer.out' sh "$xr" "${part_list[@]}"
    }
    if ((i % 2)); then
      x_karve_split; x_peer_split; x_karve_revert; x_peer_revert
    else
      x_peer_split; x_karve_split; x_peer_revert; x_karve_revert
    fi
  done
  cmp -s "$xr/F" "$source_file" || die "karve-cli revert on XFS went wrong"
  echo "== new space after karve-cli split on XFS: $(awk '{print $4}' "$results.space" | sort -n | tail -n1) MiB of $SIZE_MIB MiB (largest of $PAIRS runs)"
  rm -f "$results.space"
  umount "$mnt"
  rm -f "$image"
}
xfs_rows

echo
echo "== medians of $PAIRS runs (ratio = karve-cli / peer; peak RSS is the largest of the runs)"
printf '%-6s %-7s %-19s %9s %7s %9s %7s %13s %14s\n' block op tool "median s" ratio "cpu s" ratio "peak RSS MiB" "minor faults"
awk '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    key = $1 " " $2 " " $3
    if (!(key in secs)) order[++keys] = key
    secs[key] = secs[key] " " $4
    faults[key] = faults[key] " " $6
    cpu[key] = cpu[key] " " $7
    if ($5 > rss[key]) rss[key] = $5
  }
  END {
    for (k = 1; k <= keys; k++) {
      split(order[k], f, " ")
      med[order[k]] = median(secs[order[k]])
    }
    for (k = 1; k <= keys; k++) {
      split(order[k], f, " ")
      if (f[3] != "karve-cli") continue
      peer = f[1] " " f[2] " " ((f[2] == "split" || f[2] == "psplit") ? "split" : "cat")
      peer_name = (f[2] == "split" || f[2] == "psplit") ? "split -b" : (f[2] == "vrevert" ? "sha256sum -c + cat" : "cat")
      kc = median(cpu[order[k]]); pc = median(cpu[peer])
      printf "%-6s %-7s %-19s %9.3f %6.2fx %9.3f %6.2fx %13.1f %14d\n", f[1], f[2], f[3], med[order[k]],
             med[order[k]] / med[peer], kc, (pc > 0 ? kc / pc : 0), rss[order[k]] / 1024,
             median(faults[order[k]])
      printf "%-6s %-7s %-19s %9.3f %7s %9.3f %7s %13.1f %14d\n", f[1], f[2], peer_name,
             med[peer], "", pc, "", rss[peer] / 1024, median(faults[peer])
    }
  }' "$results"

# The stream rows again as medians of the ratio within each pair, which the
# machine's drift between pairs does not move.
echo
echo "== streams: median of the per-pair ratios (karve-cli / peer): psplit = from a pipe, prevert = into a pipe"
awk '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $2 == "psplit" || $2 == "prevert" {
    k = $2; side = $3 == "karve-cli" ? "k" : "p"
    n[k side]++
    t[k side n[k side]] = $4
  }
  END {
    split("psplit prevert", ops, " ")
    for (o = 1; o <= 2; o++) {
      k = ops[o]; list = ""
      for (i = 1; i <= n[k "k"] && i <= n[k "p"]; i++) list = list " " t[k "k" i] / t[k "p" i]
      if (list != "") printf "%-8s median ratio %.2fx over %d pairs (%s)\n", k, median(list), i - 1, list
    }
  }' "$results"
