#!/usr/bin/env bash
# Builds karve-index.ico, the icon Explorer shows for a .INDEX file: a page
# with a folded corner and the program's icon on it, 48, 32 and 16 pixels in
# true colour with alpha. Run it again when the artwork changes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for s in 48 32 16; do
  w=$((s * 3 / 4)) f=$((s / 4))
  l=$(((s - w) / 2))
  r=$((l + w - 1)) b=$((s - 1))
  convert -size "${s}x${s}" xc:none -fill white -stroke '#707070' -strokewidth 1 \
    -draw "polygon $l,0 $((r - f)),0 $r,$f $r,$b $l,$b" \
    -fill '#d0d0d0' -draw "polygon $((r - f)),0 $((r - f)),$f $r,$f" \
    \( "$here/../qt/icons/karve-$s.png" -resize $((s * 5 / 8))x$((s * 5 / 8)) \) \
    -gravity southeast -geometry +0+0 -composite "$tmp/index-$s.png"
done
convert "$tmp/index-48.png" "$tmp/index-32.png" "$tmp/index-16.png" "$here/karve-index.ico"
