#!/bin/sh
# Runs the README's recipe for joining the parts without Karve exactly as the
# README shows it (the lines between its join-recipe-linux markers), under sh
# and bash, after a split by karve-cli of a name with a space, beside a stray
# PART_x and a PART_ past the count left by an earlier split: the rebuilt
# file must be the original, and a missing part must fail the recipe.
# Usage: readme_join_test.sh KARVE_CLI README.md
set -eu
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "readme_join_test: $*" >&2
  exit 1
}

recipe=$work/recipe.sh
sed -n '/^<!-- join-recipe-linux -->$/,/^<!-- \/join-recipe-linux -->$/{
  /^<!--/d
  s/^    //
  p
}' "$readme" >"$recipe"
[ -s "$recipe" ] || fail "$readme: no recipe between <!-- join-recipe-linux --> and its end marker"
name=$(sed -n "s/^f='\([^']*\)'.*/\1/p" "$recipe")
case $name in
*' '*) ;;
*) fail "the recipe's file name ('$name') has no space, so its quoting goes untried" ;;
esac

cd "$work"
# Eleven parts of 1 MiB, so PART_10 and PART_11 must follow PART_9.
head -c $((10 * 1048576 + 12345)) /dev/urandom >"$name"
"$cli" split "$name" >/dev/null
mv -- "$name" original
want=$(xxh128sum original | cut -d' ' -f1)
echo stray >"$name.PART_x"
echo stale >"$name.PART_12"

# -e: the shell stops at the first failing line, as a person would.
for shell in sh bash; do
  "$shell" -e "$recipe" >hash.txt || fail "$shell: the recipe failed:
$(cat "$recipe")"
  cmp -s original "$name" || fail "$shell: the rebuilt file differs from the original"
  [ "$(cut -d' ' -f1 hash.txt)" = "$want" ] || fail "$shell: the recipe printed $(cat hash.txt), want $want"
  rm -- "$name"
done

mv -- "$name.PART_5" away
if sh -e "$recipe" >/dev/null 2>&1; then
  fail "the recipe succeeded with PART_5 missing"
fi
echo "readme_join_test: the README's recipe rebuilds '$name' and fails on a missing part"
