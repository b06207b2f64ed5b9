#!/usr/bin/env bash
# Times karve-cli split and revert against their peers on the same file, in
# pairs (A B, then B A), and prints one table: for each row the medians of
# wall and CPU time, the median of the pairs' ratios (karve-cli / peer) and
# the peak memory. Every output is removed before each timed run, so both
# tools write into fresh files.
#
# Rows, for each size and block, with a warm and a cold page cache:
#   durable:  karve-cli (syncs before it says OK)  vs  split -b + sync of the
#             parts, cat > out + sync of out
#   no-sync:  karve-cli --no-sync                  vs  plain split -b, cat
# Streams, warm, for the first size and STREAM_BLOCK (default 64M), cat the
# producer and the consumer of both tools:
#   pipe split:   cat F | karve-cli split - (durable, --no-sync)  vs  cat F |
#                 split -b - (+ sync of the parts when durable)
#   pipe revert:  karve-cli revert -o - (each part checked before it goes
#                 out) | cat  vs  cat of the parts | cat
# Then, as root, an XFS image with reflink on a loop device: a durable split
# against split -b 1M + sync (and the new space the parts took), and a
# verified revert against sha256sum -c over the parts, cat and sync.
#
#   bash bench/bench.sh                        # 1 GiB, blocks 1M and 64M, 5 pairs
#   PAIRS=9 BLOCKS="1M 64M" SIZES_MIB="1024 8192" bash bench/bench.sh
#   CACHES=warm XFS=0 bash bench/bench.sh      # the quick rows only
#   FILES=0 XFS=0 bash bench/bench.sh          # the stream rows alone (STREAMS=0: without them)
#
# A cold run drops the page cache first (root only; otherwise cold rows are
# left out). A size of 4096 MiB or more also prints the disk's own write
# speed, measured with dd oflag=direct, and times in each durable pair
# dd if=F bs=4M oflag=direct writing the same bytes (DD=1: at any size): the
# row's "vs dd" line gives karve-cli's time over the device's own.
# Each run's growth of the page cache (Cached: in /proc/meminfo, after its
# last write less before it started) and its system CPU are shown too.
# Needs: cmake, ninja, a C++ compiler, coreutils, GNU time (/usr/bin/time);
# xxhsum for the one-hash-pass figure; for XFS, xfsprogs and root.
#
# Recovery rows (RECOVERY=0 leaves them out, RECOVERY_ONLY=1 runs only them):
# on RECOVERY_SIZE_MIB (1024) with blocks RECOVERY_BLOCKS ("1M 128M") and
# --recovery 2, RECOVERY_PAIRS (3) pairs each, warm cache, durable karve-cli:
#   split --recovery 2   vs  the same split without, and vs  par2 create over
#                            the parts (-s the block, -r Karve's recovery bytes
#                            as a percentage of the file, rounded up)
#   revert, 2 parts gone vs  revert of the complete set, and vs  par2 repair
#                            then cat
# par2 is installed with apt-get when missing.
# Each row starts with one pair that is not counted (marked *): the first
# runs on this machine fault in memory it has not used yet and are slow.
# Only ratios from one run mean anything: the machine's speed drifts between runs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-$BUILD/data}
PAIRS=${PAIRS:-5}
BLOCKS=${BLOCKS:-"1M 64M"}
SIZES_MIB=${SIZES_MIB:-${SIZE_MIB:-1024}}
CACHES=${CACHES:-"warm cold"}
MODES=${MODES:-"durable no-sync"}
TIME=/usr/bin/time

die() { echo "bench: $*" >&2; exit 1; }
[[ -x $TIME ]] || die "GNU time is missing (apt-get install time)"
command -v split >/dev/null && command -v cat >/dev/null || die "coreutils are missing"
if [[ $CACHES == *cold* ]] && ! { ((EUID == 0)) && [[ -w /proc/sys/vm/drop_caches ]]; }; then
  echo "== cold rows left out: dropping the page cache needs root"
  CACHES=${CACHES//cold/}
fi

echo "== building karve-cli (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVE_BUILD_APP=OFF -DKARVE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target karve-cli >/dev/null
KARVE=$BUILD/cli/karve-cli

mkdir -p "$WORK"
fs_type=$(stat -f -c %T "$WORK")
[[ $fs_type == tmpfs || $fs_type == ramfs ]] &&
  die "$WORK is on $fs_type; give WORK= a folder on the disk's file system"
thp=$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo "?")
echo "== $(uname -sr), $(nproc) cores, THP $thp, $fs_type at $WORK, $PAIRS pairs per row"

# One line per timed run:
# row|tool|pair|seconds|maxrss_kib|minor_faults|cpu_seconds|system_cpu_seconds|cache_growth_mib
results=$(mktemp)
scratch=$(mktemp -d)
cleanup() { rm -rf "$results" "$scratch"; }
trap cleanup EXIT

# prepare CACHE FILES...: nothing of an earlier run is left to write back
# while the next is timed; then the inputs are in the page cache (warm) or
# nothing is (cold).
prepare() {
  local cache=$1
  shift
  sync
  if [[ $cache == cold ]]; then
    echo 3 >/proc/sys/vm/drop_caches
  else
    cat "$@" >/dev/null
  fi
}

# timed ROW TOOL PAIR OUTFILE CMD...: runs CMD with stdout to OUTFILE and
# records wall time, peak resident memory, minor faults and CPU time.
timed() {
  local row=$1 tool=$2 pair=$3 out=$4
  shift 4
  local cached0 cached1
  cached0=$(awk '/^Cached:/ { print $2 }' /proc/meminfo)
  local t0=$EPOCHREALTIME
  if ! "$TIME" -f "%M %R %U %S" -o "$scratch/time" "$@" >"$out" 2>"$scratch/err"; then
    cat "$scratch/err" >&2
    die "failed: $*"
  fi
  local t1=$EPOCHREALTIME rss faults user sys grown
  cached1=$(awk '/^Cached:/ { print $2 }' /proc/meminfo)
  grown=$(((cached1 - cached0) / 1024))
  read -r rss faults user sys <"$scratch/time"
  local secs cpu
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  # Pair 0 warms up (memory the machine has not touched yet is slow to
  # fault in the first time): shown with a *, not counted.
  local label=$tool
  if ((pair == 0)); then label="$tool*"; else echo "$row|$tool|$pair|$secs|$rss|$faults|$cpu|$sys|$grown" >>"$results"; fi
  printf '   %-34s %-10s %8.3f s  cpu %7.3f s (sys %6.3f)  %7.1f MiB  cache %+6d MiB\n' "$row" "$label" \
    "$secs" "$cpu" "$sys" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$grown"
}

bytes_of() {
  local n=${1%[MmGg]}
  case $1 in
    *[Mm]) echo $((n * 1048576)) ;;
    *[Gg]) echo $((n * 1073741824)) ;;
    *) echo "$1" ;;
  esac
}

# The peers, durable: split then sync of its parts; cat then sync of its output.
peer_split_sync() { split -b "$1" -d -a 6 "$2" "$3" && sync "$3"*; }
peer_cat_sync() {
  local out=$1
  shift
  cat "$@" >"$out" && sync "$out"
}
export -f peer_split_sync peer_cat_sync

peer_pipe_split_sync() { cat "$2" | split -b "$1" -d -a 6 - "$3" && sync "$3"*; }
export -f peer_pipe_split_sync

main_rows() {
for size_mib in $SIZES_MIB; do
  want_bytes=$((size_mib * 1048576))
  source_file=$WORK/source-$size_mib.bin
  if [[ ! -f $source_file || $(stat -c %s "$source_file") -ne $want_bytes ]]; then
    echo "== writing $size_mib MiB of random bytes to $source_file"
    head -c "$want_bytes" /dev/urandom >"$source_file"
  fi
  if ((size_mib >= 4096)); then
    sync
    dd if=/dev/zero of="$WORK/dd.bin" bs=16M count=$((size_mib / 16)) oflag=direct 2>"$scratch/dd"
    rm -f "$WORK/dd.bin"
    echo "== the disk writes at $(tail -n1 "$scratch/dd" | awk -F, '{print $NF}') (dd oflag=direct, $size_mib MiB)"
  fi
  if command -v xxhsum >/dev/null; then
    prepare warm "$source_file"
    "$TIME" -f "%U %S" -o "$scratch/time" xxhsum -H2 "$source_file" >/dev/null
    echo "== one XXH3-128 pass over $size_mib MiB: $(awk '{printf "%.3f", $1 + $2}' "$scratch/time") s CPU"
  fi

  [[ ${FILES:-1} == 0 ]] && continue
  for block in $BLOCKS; do
    block_bytes=$(bytes_of "$block")
    parts=$(((want_bytes + block_bytes - 1) / block_bytes))
    # Split: karve-cli writes beside its source, so the source is linked into
    # a folder of its own; split -b writes into the same folder.
    sd=$WORK/split-$block
    rm -rf "$sd" && mkdir -p "$sd"
    ln "$source_file" "$sd/F"
    # Revert: parts made once by karve-cli; karve-cli rebuilds F, cat writes peer.out.
    rd=$WORK/revert-$block
    rm -rf "$rd" && mkdir -p "$rd"
    ln "$source_file" "$rd/F"
    "$KARVE" split --quiet "$rd/F" --block-size "$block_bytes"
    rm -f "$rd/F"
    part_list=()
    for ((n = 1; n <= parts; n++)); do part_list+=("$rd/F.PART_$n"); done
    mine_list=("${part_list[@]/#$rd/$sd}")
    echo "== $size_mib MiB, block $block ($parts parts)"

    for cache in $CACHES; do
      for mode in $MODES; do
        row="$size_mib $block $cache $mode"
        flags=()
        [[ $mode == no-sync ]] && flags=(--no-sync)
        karve_split() {
          rm -f "$sd"/F.INDEX "$sd"/F.PART_* "$sd"/peer.*
          prepare "$cache" "$sd/F"
          timed "$row split" karve-cli "$1" /dev/null \
            "$KARVE" split --quiet "${flags[@]}" "$sd/F" --block-size "$block_bytes"
          (($1 > 1)) || cat "${mine_list[@]}" | cmp -s - "$source_file" ||
            die "karve-cli split at $block wrote wrong parts"
        }
        peer_split() {
          rm -f "$sd"/F.INDEX "$sd"/F.PART_* "$sd"/peer.*
          prepare "$cache" "$sd/F"
          if [[ $mode == durable ]]; then
            timed "$row split" peer "$1" /dev/null \
              bash -c 'peer_split_sync "$@"' _ "$block_bytes" "$sd/F" "$sd/peer."
          else
            timed "$row split" peer "$1" /dev/null split -b "$block_bytes" -d -a 6 "$sd/F" "$sd/peer."
          fi
          (($1 > 1)) || cat "$sd"/peer.* | cmp -s - "$source_file" || die "split at $block went wrong"
        }
        karve_revert() {
          rm -f "$rd/F" "$rd/peer.out"
          prepare "$cache" "${part_list[@]}"
          timed "$row revert" karve-cli "$1" /dev/null \
            "$KARVE" revert --quiet "${flags[@]}" "$rd/F.INDEX"
          (($1 > 1)) || cmp -s "$rd/F" "$source_file" || die "karve-cli revert at $block went wrong"
        }
        peer_revert() {
          rm -f "$rd/F" "$rd/peer.out"
          prepare "$cache" "${part_list[@]}"
          if [[ $mode == durable ]]; then
            timed "$row revert" peer "$1" /dev/null \
              bash -c 'peer_cat_sync "$@"' _ "$rd/peer.out" "${part_list[@]}"
          else
            timed "$row revert" peer "$1" "$rd/peer.out" cat "${part_list[@]}"
          fi
          (($1 > 1)) || cmp -s "$rd/peer.out" "$source_file" || die "cat at $block went wrong"
        }
        # The device's own speed for the same bytes, beside durable rows.
        device_write() {
          [[ $mode == durable ]] && { ((size_mib >= 4096)) || [[ ${DD:-0} == 1 ]]; } || return 0
          rm -f "$WORK/dd.out"
          prepare "$cache" "$source_file"
          timed "$row $2" dd "$1" /dev/null dd if="$source_file" of="$WORK/dd.out" bs=4M \
            oflag=direct status=none
          rm -f "$WORK/dd.out"
        }
        for ((i = 0; i <= PAIRS; i++)); do
          if ((i % 2)); then
            karve_split "$i"; peer_split "$i"; device_write "$i" split
            karve_revert "$i"; peer_revert "$i"; device_write "$i" revert
          else
            device_write "$i" split; peer_split "$i"; karve_split "$i"
            device_write "$i" revert; peer_revert "$i"; karve_revert "$i"
          fi
        done
      done
    done
    rm -rf "$sd" "$rd"
  done
done
}

# Streams: what comes down a pipe, and a rebuild sent into one.
stream_rows() {
  if [[ ${STREAMS:-1} == 0 ]]; then return; fi
  local size_mib=${SIZES_MIB%% *} block=${STREAM_BLOCK:-64M}
  local source_file=$WORK/source-$size_mib.bin block_bytes
  block_bytes=$(bytes_of "$block")
  local parts=$(((size_mib * 1048576 + block_bytes - 1) / block_bytes))
  local sd=$WORK/stream-$block
  rm -rf "$sd" && mkdir -p "$sd/split" "$sd/revert"
  ln "$source_file" "$sd/revert/F"
  "$KARVE" split --quiet "$sd/revert/F" --block-size "$block_bytes"
  rm -f "$sd/revert/F"
  local part_list=() n
  for ((n = 1; n <= parts; n++)); do part_list+=("$sd/revert/F.PART_$n"); done
  local mine_list=("${part_list[@]/#$sd\/revert/$sd/split}")
  echo "== streams: $size_mib MiB, block $block ($parts parts)"
  local mode row flags
  for mode in $MODES; do
    row="$size_mib $block pipe $mode"
    flags=()
    [[ $mode == no-sync ]] && flags=(--no-sync)
    s_karve_split() {
      rm -f "$sd"/split/*
      prepare warm "$source_file"
      timed "$row split" karve-cli "$1" /dev/null bash -c \
        'cat "$1" | "$2" split --quiet "${@:5}" - "$3" --block-size "$4"' _ \
        "$source_file" "$KARVE" "$sd/split/F" "$block_bytes" "${flags[@]}"
      (($1 > 1)) || cat "${mine_list[@]}" | cmp -s - "$source_file" ||
        die "karve-cli split from a pipe wrote wrong parts"
    }
    s_peer_split() {
      rm -f "$sd"/split/*
      prepare warm "$source_file"
      if [[ $mode == durable ]]; then
        timed "$row split" peer "$1" /dev/null \
          bash -c 'peer_pipe_split_sync "$@"' _ "$block_bytes" "$source_file" "$sd/split/peer."
      else
        timed "$row split" peer "$1" /dev/null bash -c \
          'cat "$1" | split -b "$2" -d -a 6 - "$3"' _ "$source_file" "$block_bytes" "$sd/split/peer."
      fi
    }
    for ((i = 0; i <= PAIRS; i++)); do
      if ((i % 2)); then s_karve_split "$i"; s_peer_split "$i"; else s_peer_split "$i"; s_karve_split "$i"; fi
    done
  done
  row="$size_mib $block pipe"
  s_karve_revert() {
    prepare warm "${part_list[@]}"
    timed "$row revert" karve-cli "$1" /dev/null bash -c \
      '"$1" revert --quiet "$2" -o - | cat >/dev/null' _ "$KARVE" "$sd/revert/F.INDEX"
    (($1 > 1)) || "$KARVE" revert --quiet "$sd/revert/F.INDEX" -o - | cmp -s - "$source_file" ||
      die "karve-cli revert -o - went wrong"
  }
  s_peer_revert() {
    prepare warm "${part_list[@]}"
    timed "$row revert" peer "$1" /dev/null bash -c 'cat "$@" | cat >/dev/null' _ "${part_list[@]}"
  }
  for ((i = 0; i <= PAIRS; i++)); do
    if ((i % 2)); then s_karve_revert "$i"; s_peer_revert "$i"; else s_peer_revert "$i"; s_karve_revert "$i"; fi
  done
  rm -rf "$sd"
}

# XFS with reflink: the kernel copy shares the source's blocks.
xfs_rows() {
  if [[ ${XFS:-1} == 0 ]]; then return; fi
  if ((EUID != 0)); then echo "== XFS rows skipped: they need root to mount an image"; return; fi
  command -v mkfs.xfs >/dev/null || { echo "== XFS rows skipped: mkfs.xfs missing (xfsprogs)"; return; }
  local size_mib=${SIZES_MIB%% *}
  local source_file=$WORK/source-$size_mib.bin
  local image=$WORK/xfs.img mnt=$WORK/xfs-mnt
  rm -f "$image"
  truncate -s $((size_mib * 4 + 512))M "$image"
  mkfs.xfs -q -m reflink=1 "$image"
  mkdir -p "$mnt"
  mount -o loop "$image" "$mnt"
  trap "umount '$mnt' 2>/dev/null; rm -f '$image'; cleanup" EXIT
  cp "$source_file" "$mnt/F"
  sync
  local block_bytes=1048576
  local parts=$(((size_mib * 1048576 + block_bytes - 1) / block_bytes))
  local xs=$mnt/split xr=$mnt/revert
  mkdir -p "$xs" "$xr"
  cp --reflink=always "$mnt/F" "$xs/F"
  "$KARVE" split --quiet "$mnt/F" --block-size "$block_bytes"
  mv "$mnt"/F.INDEX "$mnt"/F.PART_* "$xr/"
  local part_list=()
  for ((n = 1; n <= parts; n++)); do part_list+=("$xr/F.PART_$n"); done
  (cd "$xr" && sha256sum F.PART_* >sums)
  used() { df -B1 --output=used "$mnt" | tail -n1; }
  echo "== XFS (reflink) at $mnt, $size_mib MiB, block 1M ($parts parts)"
  local before after row="$size_mib 1M xfs durable"
  x_karve_split() {
    rm -f "$xs"/F.INDEX "$xs"/F.PART_* "$xs"/peer.*; prepare warm "$xs/F"; before=$(used)
    timed "$row split" karve-cli "$1" /dev/null "$KARVE" split --quiet "$xs/F" --block-size "$block_bytes"
    sync; after=$(used)
    echo "$(((after - before) / 1048576))" >>"$scratch/space"
  }
  x_peer_split() {
    rm -f "$xs"/F.INDEX "$xs"/F.PART_* "$xs"/peer.*; prepare warm "$xs/F"
    timed "$row split" peer "$1" /dev/null \
      bash -c 'peer_split_sync "$@"' _ "$block_bytes" "$xs/F" "$xs/peer."
  }
  x_karve_revert() {
    rm -f "$xr/F" "$xr/peer.out"; prepare warm "${part_list[@]}"
    timed "$row vrevert" karve-cli "$1" /dev/null "$KARVE" revert --quiet "$xr/F.INDEX"
    (($1 > 1)) || cmp -s "$xr/F" "$source_file" || die "karve-cli revert on XFS went wrong"
  }
  x_peer_revert() {
    rm -f "$xr/F" "$xr/peer.out"; prepare warm "${part_list[@]}"
    timed "$row vrevert" peer "$1" /dev/null bash -c \
      'cd "$1" && sha256sum -c --quiet sums && out=$1/peer.out && shift && peer_cat_sync "$out" "$@"' \
      _ "$xr" "${part_list[@]}"
  }
  for ((i = 0; i <= PAIRS; i++)); do
    if ((i % 2)); then
      x_karve_split "$i"; x_peer_split "$i"; x_karve_revert "$i"; x_peer_revert "$i"
    else
      x_peer_split "$i"; x_karve_split "$i"; x_peer_revert "$i"; x_karve_revert "$i"
    fi
  done
  echo "== new space after a karve-cli split on XFS: $(sort -n "$scratch/space" | tail -n1) MiB of $size_mib MiB (largest of $PAIRS runs)"
  umount "$mnt"
  rm -f "$image"
  trap cleanup EXIT
}
if [[ ${RECOVERY_ONLY:-0} != 1 ]]; then
  main_rows
  stream_rows
  xfs_rows
fi

# Recovery files against par2, as the header says.
recovery_rows() {
  [[ ${RECOVERY:-1} != 0 ]] || return 0
  if ! command -v par2 >/dev/null; then
    echo "== installing par2"
    apt-get install -y -qq par2 >/dev/null 2>&1 || { echo "== recovery rows left out: no par2"; return 0; }
  fi
  local size_mib=${RECOVERY_SIZE_MIB:-1024} rpairs=${RECOVERY_PAIRS:-3} n=2
  local want_bytes=$((size_mib * 1048576)) src=$WORK/source-$size_mib.bin
  if [[ ! -f $src || $(stat -c %s "$src") -ne $want_bytes ]]; then
    head -c "$want_bytes" /dev/urandom >"$src"
  fi
  local block
  for block in ${RECOVERY_BLOCKS:-1M 128M}; do
    local block_bytes parts groups rec_bytes pct
    block_bytes=$(bytes_of "$block")
    parts=$(((want_bytes + block_bytes - 1) / block_bytes))
    groups=$(((parts + 256 - n - 1) / (256 - n)))
    rec_bytes=$((n * block_bytes * groups))
    pct=$(((rec_bytes * 100 + want_bytes - 1) / want_bytes))
    ((parts >= 3)) || die "recovery rows need at least 3 parts"
    echo "== recovery, $size_mib MiB, block $block ($parts parts), --recovery $n:" \
      "$((rec_bytes / 1048576)) MiB; par2 -s$block_bytes -r$pct"
    local d=$WORK/recovery-$block
    rm -rf "$d" && mkdir -p "$d/k" "$d/p" "$d/s" "$d/keep"
    ln "$src" "$d/k/F"
    ln "$src" "$d/s/F"
    "$KARVE" split "$d/k/F" --block-size "$block_bytes" --recovery "$n" >/dev/null
    rm -f "$d/k/F"
    split -b "$block_bytes" -d -a 6 "$src" "$d/p/P."
    local plist=("$d"/p/P.*) kparts=() k
    for ((k = 1; k <= parts; k++)); do kparts+=("$d/k/F.PART_$k"); done
    (cd "$d/p" && par2 create -q -q -s"$block_bytes" -r"$pct" rec.par2 P.* >/dev/null)
    # The two parts lost: the second and one past the middle.
    local lost1=2 lost2=$((parts / 2 + 1))
    local row_s="recovery $block split" row_r="recovery $block revert2lost"
    r_with() {
      rm -f "$d"/s/F.*; prepare warm "$src"
      timed "$row_s vs plain" karve-cli "$1" /dev/null "$KARVE" split "$d/s/F" \
        --block-size "$block_bytes" --recovery "$n"
    }
    r_plain() {
      rm -f "$d"/s/F.*; prepare warm "$src"
      timed "$row_s vs plain" peer "$1" /dev/null "$KARVE" split "$d/s/F" --block-size "$block_bytes"
    }
    r_with2() {
      rm -f "$d"/s/F.*; prepare warm "$src"
      timed "$row_s vs par2" karve-cli "$1" /dev/null "$KARVE" split "$d/s/F" \
        --block-size "$block_bytes" --recovery "$n"
    }
    r_par2() {
      rm -f "$d"/p/rq*.par2; prepare warm "${plist[@]}"
      timed "$row_s vs par2" peer "$1" /dev/null sh -c \
        'cd "$1" && par2 create -q -q -s"$2" -r"$3" rq.par2 P.* >/dev/null' sh "$d/p" "$block_bytes" "$pct"
    }
    v_lost() {
      local row=$2
      rm -f "$d/k/F"; prepare warm "${kparts[@]}"
      mv "$d/k/F.PART_$lost1" "$d/k/F.PART_$lost2" "$d/keep/"
      timed "$row" karve-cli "$1" /dev/null "$KARVE" revert "$d/k/F.INDEX"
      mv "$d/keep/"* "$d/k/"
      cmp -s "$d/k/F" "$src" || die "revert with 2 parts lost at $block went wrong"
    }
    v_whole() {
      rm -f "$d/k/F"; prepare warm "${kparts[@]}"
      timed "$row_r vs whole" peer "$1" /dev/null "$KARVE" revert "$d/k/F.INDEX"
    }
    v_par2() {
      rm -f "$d/p/out"; prepare warm "${plist[@]}"
      rm -f "${plist[$((lost1 - 1))]}" "${plist[$((lost2 - 1))]}"
      timed "$row_r vs par2" peer "$1" /dev/null sh -c \
        'cd "$1" && par2 repair -q -q rec.par2 >/dev/null && shift && cat "$@" >out' sh "$d/p" "${plist[@]}"
      cmp -s "$d/p/out" "$src" || die "par2 repair at $block went wrong"
      rm -f "$d"/p/*.1 "$d/p/out"
    }
    local i
    for ((i = 1; i <= rpairs; i++)); do
      if ((i % 2)); then
        r_with "$i"; r_plain "$i"; r_with2 "$i"; r_par2 "$i"
        v_lost "$i" "$row_r vs whole"; v_whole "$i"; v_lost "$i" "$row_r vs par2"; v_par2 "$i"
      else
        r_plain "$i"; r_with "$i"; r_par2 "$i"; r_with2 "$i"
        v_whole "$i"; v_lost "$i" "$row_r vs whole"; v_par2 "$i"; v_lost "$i" "$row_r vs par2"
      fi
    done
    rm -rf "$d"
  done
}
recovery_rows

echo
echo "== medians of $PAIRS pairs; ratio = median of the pairs' karve-cli / peer; RSS the largest run"
echo "   peers: split = split -b (+ sync of the parts when durable); revert = cat (+ sync of the"
echo "   output when durable); vrevert = sha256sum -c over the parts, cat, sync; pipe rows:"
echo "   split from cat F | (+ sync), revert -o - | cat against cat of the parts | cat;"
echo "   recovery rows: the peer is named in the row (plain: the same split without --recovery)"
echo "   sys: system CPU; cache: the page cache's growth in MiB (median); a \"vs dd\" line sets"
echo "   karve-cli against dd oflag=direct writing the same bytes (its peer columns are dd's)"
printf '%-30s %9s %9s %7s %9s %9s %7s %8s %8s %7s %9s %9s %8s %8s\n' row "karve s" "peer s" ratio \
  "karve cpu" "peer cpu" ratio "karve sys" "peer sys" ratio "karve MiB" "peer MiB" "k cache" "p cache"
awk -F'|' '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j > 0 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    if (!($1 in seen)) { seen[$1] = 1; order[++rows] = $1 }
    k = $1 SUBSEP $2
    secs[k] = secs[k] " " $4; cpu[k] = cpu[k] " " $7; sys[k] = sys[k] " " $8; grown[k] = grown[k] " " $9
    if ($5 > rss[k]) rss[k] = $5
    at[k SUBSEP $3] = $4; cat_[k SUBSEP $3] = $7; sat[k SUBSEP $3] = $8
    if ($3 > pairs[$1]) pairs[$1] = $3
  }
  function line(name, a, b,   p, ratios, cpu_ratios, sys_ratios) {
    ratios = ""; cpu_ratios = ""; sys_ratios = ""
    for (p = 1; p <= pairs[row]; p++) {
      if ((a SUBSEP p) in at && (b SUBSEP p) in at && at[b SUBSEP p] > 0)
        ratios = ratios " " at[a SUBSEP p] / at[b SUBSEP p]
      if ((a SUBSEP p) in cat_ && (b SUBSEP p) in cat_ && cat_[b SUBSEP p] > 0)
        cpu_ratios = cpu_ratios " " cat_[a SUBSEP p] / cat_[b SUBSEP p]
      if ((a SUBSEP p) in sat && (b SUBSEP p) in sat && sat[b SUBSEP p] > 0)
        sys_ratios = sys_ratios " " sat[a SUBSEP p] / sat[b SUBSEP p]
    }
    printf "%-30s %9.3f %9.3f %6.2fx %9.3f %9.3f %6.2fx %8.3f %8.3f %6.2fx %9.1f %9.1f %8d %8d\n", name,
      median(secs[a]), median(secs[b]), median(ratios), median(cpu[a]), median(cpu[b]),
      median(cpu_ratios), median(sys[a]), median(sys[b]), median(sys_ratios),
      rss[a] / 1024, rss[b] / 1024, median(grown[a]), median(grown[b])
  }
  END {
    for (r = 1; r <= rows; r++) {
      row = order[r]; a = row SUBSEP "karve-cli"
      line(row, a, row SUBSEP "peer")
      if ((row SUBSEP "dd") in secs) line(row " vs dd", a, row SUBSEP "dd")
    }
  }' "$results"
