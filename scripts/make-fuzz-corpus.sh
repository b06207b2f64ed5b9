#!/usr/bin/env bash
# Makes the fuzz targets' seed corpus (fuzz/corpus/<target>/) with Karve's
# own split: make-fuzz-corpus.sh KARVE-CLI. The index seeds are index files
# the split writes; the others are written here byte by byte. Each seed is
# named after its SHA-1, as libFuzzer names what it finds, so running this
# again adds nothing twice.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="$(realpath "$1")"
corpus="$root/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# seed TARGET: standard input as one seed of TARGET.
seed() {
  mkdir -p "$corpus/$1"
  cat >"$work/seed"
  mv "$work/seed" "$corpus/$1/$(sha1sum "$work/seed" | cut -c1-40)"
}
# le BYTES VALUE: VALUE as BYTES bytes, least significant first, as printf escapes.
le() {
  local n="$1" v="$2" out="" i
  for ((i = 0; i < n; i++)); do
    out+="\\x$(printf '%02x' $((v & 255)))"
    v=$((v >> 8))
  done
  printf "$out"
}

# Index files of both versions, one part and several, and the 24 bytes alone;
# the first byte steers the target (bit 0: make the trailer's check right,
# bit 1: read from a file too).
cd "$work"
head -c 1000 /dev/urandom >small
head -c $((3 * 1048576 + 17)) /dev/urandom >large
"$cli" split -q small
"$cli" split -q large
"$cli" split -q --recovery 2 large large2
"$cli" split -q --recovery 1 small small1
for index in small.INDEX large.INDEX large2.INDEX small1.INDEX; do
  { printf '\x00'; cat "$index"; } | seed index_decode_fuzz
  { printf '\x03'; cat "$index"; } | seed index_decode_fuzz
done
{ printf '\x02'; head -c 24 large.INDEX; } | seed index_decode_fuzz

# Command lines, their arguments apart at zero bytes.
for line in 'split|clip.mp4|-b|700M' 'split|-|photos.tar|--block-size=1GiB|--recovery|3' \
  'split|a|--parts|4|--output-dir|/media/stick|-q' 'revert|clip.mp4.INDEX|-o|-|-n' \
  'verify|--json|x.INDEX' 'info|x.INDEX' 'repair|--no-sync|x.INDEX' 'split|f|-b|64kib|--|-v' \
  '--version' '-h'; do
  printf '%s' "$line" | tr '|' '\0' | seed command_line_fuzz
done

# Dialog fields: the source's size, then three texts (a length, then UTF-16
# units) for the total size, the block size and the part count.
text16() {
  local s="$1" i
  le 1 ${#s}
  for ((i = 0; i < ${#s}; i++)); do le 2 "$(printf '%d' "'${s:i:1}")"; done
}
for row in '5000000|5000000|2097152|3' '0|0|1048576|0' '3221225472|3221225472|1000|3' \
  '1048577| 1048577|-1| 12x' '10|10|abc|1' '4194304|4194304|1048576|'; do
  IFS='|' read -r size total block count <<<"$row"
  { le 8 "$size"; text16 "$total"; text16 "$block"; text16 "$count"; } | seed dialog_fields_fuzz
done

# Recovery code: total (2 bytes), block (2), recovery count (1), the coder's
# and the repair's budgets, whether recovery shards are rebuilt, then the
# windows, the lost shards and the parts' bytes.
for row in '1000 100 2 255 255 1' '4000 7 3 1 2 0' '600 600 1 128 3 1' '8000 31 200 5 9 1'; do
  read -r total block count budget repair rebuild <<<"$row"
  { le 2 "$total"; le 2 $((block - 1)); le 1 "$count"; le 1 "$budget"; le 1 "$repair"
    le 1 "$rebuild"; head -c 64 small; } | seed recovery_code_fuzz
done

# Repair set: two parts or one (a first byte that is a multiple of 4: two),
# the recovery count (from 0), sizes, the parts' heads,
# the index flag, then what happens to each file.
for row in '0 0 1 0' '2 1 3 1' '1 2 4 0' '2 2 3 0'; do
  read -r parts count damage crafted <<<"$row"
  { le 1 "$parts"; le 1 "$count"; le 3 500000; le 3 1000; head -c 200 small
    le 1 "$crafted"; le 1 1; le 2 30; le 1 7; le 1 "$damage"; le 3 10; le 1 5
    le 1 "$damage"; le 3 77; le 1 1; } | seed repair_set_fuzz
done

# Repair set with the index's copies (the flags after the first damage): one
# part of 41249 bytes, two recovery files, nothing damaged first, copies
# written; then what happens to each recovery file, and the index lost
# (removed, or a byte changed) and rebuilt from a copy.
copies() {
  le 1 1; le 1 1; le 3 500000; le 3 1000; printf 'karve-%058d' 0
  le 1 0; le 1 0; le 1 0; le 1 0; le 1 1
}
# Removed: back from the first copy.
{ copies; le 1 0; le 1 0; le 1 1; le 1 1; } | seed repair_set_fuzz
# The first copy damaged, a byte of the index changed: back from the second.
{ copies; le 1 5; le 3 42300; le 1 17; le 1 0; le 1 1; le 1 0; le 2 60; le 1 34; } |
  seed repair_set_fuzz
# Bytes after the first copy, the second cut into its shards: no copy left.
{ copies; le 1 7; le 3 100; le 1 9; le 1 4; le 3 42000; le 1 1; le 1 1; } | seed repair_set_fuzz
# The index kept, the first recovery file gone: rebuilt with its copy.
{ copies; le 1 3; le 3 0; le 1 0; le 1 0; } | seed repair_set_fuzz
