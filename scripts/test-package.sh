#!/usr/bin/env bash
# Builds the .deb from a build folder made by scripts/build.sh and checks it
# as a distribution would: lintian with no error and no warning, the binaries
# hardened, and the files the README promises in it, the mime type and the
# shell completion working from the package's own copies.
# Usage: scripts/test-package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.txt" 2>&1 ||
  { cat "$work/cpack.txt" >&2; exit 1; }
debs=("$work"/karve_*.deb)
deb="${debs[0]}"
echo "test-package: $(basename "$deb")"

failed=0
fail() { echo "test-package: $*" >&2; failed=1; }

# Every tag, information included, so the hardening tags (some only
# informational) are seen too.
lintian_out="$work/lintian.txt"
lintian --fail-on error,warning -I --tag-display-limit 0 "$deb" >"$lintian_out" 2>&1 ||
  fail "lintian reports errors or warnings"
grep -v '^running with root privileges' "$lintian_out" || true
grep -q 'hardening-' "$lintian_out" && fail "a binary lacks the hardening flags"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/karve-cli usr/bin/Karve \
  usr/share/doc/karve/copyright usr/share/doc/karve/changelog.gz \
  usr/share/man/man1/karve-cli.1.gz usr/share/man/man1/Karve.1.gz \
  usr/share/applications/karve.desktop usr/share/mime/packages/karve.xml \
  usr/share/bash-completion/completions/karve-cli \
  usr/share/icons/hicolor/scalable/apps/karve.svg \
  usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/karve.png; do
  [[ -f "$root/$f" ]] || fail "missing from the package: /$f"
done
for side in 16 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${side}x$side/apps/karve.png"
  [[ -f "$png" && "$(file -b "$png")" == "PNG image data, $side x $side,"* ]] ||
    fail "$png is not a $side x $side PNG"
done

# The manual pages, as an 80-column terminal shows them: no line wider.
for page in karve-cli Karve; do
  wide="$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | awk 'length($0) > 80')"
  [[ -z "$wide" ]] || fail "$page.1 has lines wider than 80 columns: $wide"
done

# The index is recognised by its name, in any case, and the dialog opens it.
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/karve.xml" "$work/mime/packages/"
update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database rejects karve.xml"
grep -qx 'application/x-karve-index:\*\.index' "$work/mime/globs" ||
  fail "no case-insensitive *.INDEX glob for application/x-karve-index"
grep -qx 'MimeType=application/x-karve-index;' "$root/usr/share/applications/karve.desktop" ||
  fail "the desktop entry does not take application/x-karve-index"

# The completion offers the commands, each command's own options, and index
# files (in either case) where an index is wanted, names with spaces intact.
mkdir -p "$work/files/sub"
touch "$work/files/clip one.mp4.INDEX" "$work/files/b.index" "$work/files/clip one.mp4.PART_1"
completions="$(cd "$work/files" && bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _karve_cli karve-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" "|"; echo
  }
  complete_words karve-cli ""
  complete_words karve-cli split --
  complete_words karve-cli revert -
  complete_words karve-cli info -
  complete_words karve-cli verify --
  complete_words karve-cli verify ""
' _ "$root/usr/share/bash-completion/completions/karve-cli")"
expected="info|repair|revert|split|verify|
--block-size|--help|--no-sync|--no-wait|--output-dir|--parts|--quiet|--recovery|--verbose|
--help|--interactive|--no-clobber|--no-sync|--no-wait|--output|--output-dir|--quiet|--verbose|-d|-h|-i|-n|-o|-q|-v|
--help|--json|-h|
--help|--json|--quiet|
b.index|clip one.mp4.INDEX|sub|"
if [[ "$completions" != "$expected" ]]; then
  fail "bash completion differs:"$'\n'"$completions"$'\n'"expected:"$'\n'"$expected"
fi

((failed == 0)) && echo "test-package: lintian clean, contents, mime type and completion as expected"
exit "$failed"
