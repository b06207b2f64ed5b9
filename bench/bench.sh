#!/usr/bin/env bash
# Times karve-cli split and revert against coreutils split -b and cat on the
# same file, in pairs within one run, and prints the medians, their ratio
# (karve / peer), the peak memory and the minor page faults of each.
#
#   bash bench/bench.sh                  # 1 GiB, blocks 1M and 64M, 5 pairs each
#   PAIRS=9 BLOCKS="1M 64M" SIZE_MIB=1024 WORK=/var/tmp/karve-bench bash bench/bench.sh
#   XFS=0 bash bench/bench.sh            # leave out the XFS rows
#   RECOVERY=0 bash bench/bench.sh       # leave out the recovery rows
#   RECOVERY_ONLY=1 bash bench/bench.sh  # only the recovery rows
#
# Recovery rows (blocks RECOVERY_BLOCKS, default "1M 128M", --recovery 2,
# RECOVERY_PAIRS runs each, default 3): split with recovery files against the
# same split without and against par2 create over the parts with at least the
# same redundancy (-s the block size, -r Karve's recovery bytes as a percentage
# of the file, rounded up); a revert with two parts deleted against a revert of
# the complete set and against par2 repair followed by cat. par2 is installed
# with apt-get when missing.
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

main_rows() {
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
}
[[ ${RECOVERY_ONLY:-0} == 1 ]] || main_rows

# Recovery files against par2.
recovery_rows() {
  if [[ ${RECOVERY:-1} == 0 ]]; then return; fi
  if ! command -v par2 >/dev/null; then
    echo "== installing par2"
    apt-get install -y -qq par2 >/dev/null 2>&1 || { echo "== recovery rows skipped: no par2"; return; }
  fi
  local rpairs=${RECOVERY_PAIRS:-3} n=2
  for block in ${RECOVERY_BLOCKS:-1M 128M}; do
    local block_bytes parts groups rec_bytes pct
    block_bytes=$(bytes_of "$block")
    parts=$(((want_bytes + block_bytes - 1) / block_bytes))
    groups=$(((parts + 256 - n - 1) / (256 - n)))
    rec_bytes=$((n * block_bytes * groups))
    pct=$(((rec_bytes * 100 + want_bytes - 1) / want_bytes))
    echo "== recovery, block $block ($parts parts), --recovery $n: $((rec_bytes / 1048576)) MiB; par2 -s$block_bytes -r$pct"
    local d=$WORK/recovery-$block
    rm -rf "$d" && mkdir -p "$d/k" "$d/p"
    ln "$source_file" "$d/k/F"
    # The sets to revert: karve-cli's with recovery files, and plain parts with par2's files.
    "$KARVE" split "$d/k/F" --block-size "$block_bytes" --recovery "$n" >/dev/null
    split -b "$block_bytes" -d -a 6 "$source_file" "$d/p/P."
    local plist=("$d"/p/P.*)
    (cd "$d/p" && par2 create -q -q -s"$block_bytes" -r"$pct" rec.par2 P.* >/dev/null)
    local kparts=()
    for ((k = 1; k <= parts; k++)); do kparts+=("$d/k/F.PART_$k"); done
    # Two parts lost: the second and one in the middle.
    local lost1=2 lost2=$(((parts + 1) / 2 + 1))
    ((lost2 != lost1)) || lost2=1
    ((parts >= 2)) || die "recovery rows need at least 2 parts"
    mkdir -p "$d/keep"
    clean_rsplit() { rm -f "$d/k"/G.* "$d/k"/H.* "$d/p"/Q.* "$d/p"/rq*.par2; }
    ln "$source_file" "$d/k/G"
    ln "$source_file" "$d/k/H"
    for ((i = 1; i <= rpairs; i++)); do
      r_with() {
        clean_rsplit; settle "$source_file"
        timed "$block" rsplit karve-rec /dev/null "$KARVE" split "$d/k/G" --block-size "$block_bytes" --recovery "$n"
      }
      r_plain() {
        clean_rsplit; settle "$source_file"
        timed "$block" rsplit karve-plain /dev/null "$KARVE" split "$d/k/H" --block-size "$block_bytes"
      }
      r_par2() {
        clean_rsplit; settle "${plist[@]}"
        timed "$block" rsplit par2 /dev/null sh -c 'cd "$1" && par2 create -q -q -s"$2" -r"$3" rq.par2 P.*' sh "$d/p" "$block_bytes" "$pct"
      }
      v_lost() {
        rm -f "$d/k/F"; settle "${kparts[@]}"
        mv "$d/k/F.PART_$lost1" "$d/k/F.PART_$lost2" "$d/keep/"
        timed "$block" rrevert karve-2lost /dev/null "$KARVE" revert "$d/k/F.INDEX"
        mv "$d/keep/"* "$d/k/"
        ((i > 1)) || cmp -s "$d/k/F" "$source_file" || die "revert with 2 parts lost at $block went wrong"
      }
      v_whole() {
        rm -f "$d/k/F"; settle "${kparts[@]}"
        timed "$block" rrevert karve-whole /dev/null "$KARVE" revert "$d/k/F.INDEX"
      }
      v_par2() {
        rm -f "$d/p/out"; settle "${plist[@]}"
        local a=${plist[$((lost1 - 1))]} b=${plist[$((lost2 - 1))]}
        rm -f "$a" "$b"
        timed "$block" rrevert par2 /dev/null sh -c 'cd "$1" && par2 repair -q -q rec.par2 >/dev/null && shift && cat "$@" >out' sh "$d/p" "${plist[@]}"
        ((i > 1)) || cmp -s "$d/p/out" "$source_file" || die "par2 repair at $block went wrong"
        rm -f "$d"/p/*.1 "$d/p/out"
      }
      if ((i % 2)); then
        r_with; r_plain; r_par2; v_lost; v_whole; v_par2
      else
        r_par2; r_plain; r_with; v_par2; v_whole; v_lost
      fi
    done
    clean_rsplit
    rm -rf "$d"
  done
}
recovery_rows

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
      if (f[2] == "rsplit" || f[2] == "rrevert") continue
      peer = f[1] " " f[2] " " (f[2] == "split" ? "split" : "cat")
      peer_name = f[2] == "split" ? "split -b" : (f[2] == "vrevert" ? "sha256sum -c + cat" : "cat")
      kc = median(cpu[order[k]]); pc = median(cpu[peer])
      printf "%-6s %-7s %-19s %9.3f %6.2fx %9.3f %6.2fx %13.1f %14d\n", f[1], f[2], f[3], med[order[k]],
             med[order[k]] / med[peer], kc, (pc > 0 ? kc / pc : 0), rss[order[k]] / 1024,
             median(faults[order[k]])
      printf "%-6s %-7s %-19s %9.3f %7s %9.3f %7s %13.1f %14d\n", f[1], f[2], peer_name,
             med[peer], "", pc, "", rss[peer] / 1024, median(faults[peer])
    }
  }' "$results"

# The recovery rows: each tool's medians, and the ratios the goals are set in.
grep -qE ' (rsplit|rrevert) ' "$results" || exit 0
echo
echo "== recovery rows: medians of wall and CPU seconds"
awk '
  function median(list,   a, n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  $2 == "rsplit" || $2 == "rrevert" {
    key = $1 " " $2 " " $3
    if (!(key in secs)) order[++keys] = key
    secs[key] = secs[key] " " $4; cpu[key] = cpu[key] " " $7
    if ($5 > rss[key]) rss[key] = $5
    blocks[$1] = 1
  }
  END {
    printf "%-6s %-8s %-12s %9s %9s %12s\n", "block", "op", "tool", "wall s", "cpu s", "peak RSS MiB"
    for (k = 1; k <= keys; k++) {
      split(order[k], f, " ")
      w[order[k]] = median(secs[order[k]]); c[order[k]] = median(cpu[order[k]])
      printf "%-6s %-8s %-12s %9.3f %9.3f %12.1f\n", f[1], f[2], f[3], w[order[k]], c[order[k]], rss[order[k]] / 1024
    }
    for (b in blocks) {
      r = b " rsplit "; v = b " rrevert "
      printf "%s: split with recovery / without: wall %.2fx cpu %.2fx; par2 create / split with recovery: wall %.1fx cpu %.1fx\n", b,
        w[r "karve-rec"] / w[r "karve-plain"], c[r "karve-rec"] / c[r "karve-plain"],
        w[r "par2"] / w[r "karve-rec"], c[r "par2"] / c[r "karve-rec"]
      printf "%s: revert 2 lost / complete: wall %.2fx cpu %.2fx; par2 repair + cat / revert 2 lost: wall %.1fx cpu %.1fx\n", b,
        w[v "karve-2lost"] / w[v "karve-whole"], c[v "karve-2lost"] / c[v "karve-whole"],
        w[v "par2"] / w[v "karve-2lost"], c[v "par2"] / c[v "karve-2lost"]
    }
  }' "$results"
