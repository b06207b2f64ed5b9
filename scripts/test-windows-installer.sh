#!/usr/bin/env bash
# One job of scripts/test-windows.sh, run by it under its display and Wine
# prefix: one 64-bit installer, silently, for the machine or for one user
# (test-windows-installer.sh perMachine|perUser): an upgrade over an older
# version, the files, the shortcut, Explorer's keys, the "Split with Karve"
# command line, a split and a revert at a path past 300 characters through
# the installed karve-cli, and an uninstall that leaves nothing.
set -euo pipefail
# shellcheck source=scripts/test-windows-lib.sh
source "$(dirname "$0")/test-windows-lib.sh"

# The value of a registry key's (Default), or nothing.
reg_default() {
  "$wine" reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'
}

# Fails the installer test with a reason.
install_fail() {
  echo "test-windows: installer: $*" >&2
  return 1
}

# Starts a command line as Explorer would (the verb's, with %1 filled in),
# then splits with the dialog it opens: the block size typed, Karve pressed.
# True when the split wrote `parts` parts of `file`; says which step failed.
split_through_verb_once() {
  local command="$1" file="$2" parts="$3" window=""
  rm -f "$file".PART_* "$file.INDEX"
  # As Explorer runs it: the command line itself, %1 the file, through a
  # batch file, as cmd /c would take the quotes apart.
  printf '%s\r\n' "${command//%1/$(winepath -w "$file")}" >"$file.bat"
  "$wine" cmd /c "$(winepath -w "$file.bat")" >/dev/null 2>&1 &
  local verb=$! karve=""
  for _ in $(seq 1 120); do
    window="$(xdotool search --name '^Dive Zevari$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.5
  done
  [[ -n "$window" ]] || { echo "test-windows: no dialog from the verb" >&2; end_process "$verb"; return 1; }
  karve="$(window_process "$window" Karve.exe)"
  # A window is found as soon as it is mapped; keys sent before it has the
  # focus go nowhere (seen on a loaded machine).
  sleep 1
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" key Tab Tab Tab >/dev/null 2>&1 || true
  xdotool type --delay 50 1048576 >/dev/null 2>&1 || true
  sleep 0.5
  xdotool windowfocus --sync "$window" key shift+Tab space >/dev/null 2>&1 || true
  local box
  box="$(find_box)"
  [[ -n "$box" ]] || echo "test-windows: no result box after Karve" >&2
  close_boxes
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" key Escape >/dev/null 2>&1 || true
  for _ in $(seq 1 20); do
    [[ -z "$(xdotool search --name '^Dive Zevari$' 2>/dev/null | head -n1 || true)" ]] && break
    sleep 0.5
  done
  # Still open (Esc lost as well): ended by its id, so a retry finds its own.
  end_process "$karve"
  end_process "$verb"
  [[ -n "$box" && -f "$file.PART_$parts" && ! -e "$file.PART_$((parts + 1))" ]] && return 0
  echo "test-windows: after the verb: $(cd "$(dirname "$file")" && ls | tr '\n' ' ')" >&2
  return 1
}

# Keys sent through Xvfb to Wine can be lost when the machine is loaded; a
# dialog that splits wrongly fails both tries.
split_through_verb() {
  split_through_verb_once "$@" && return 0
  echo "test-windows: trying the verb once more" >&2
  split_through_verb_once "$@"
}

# One installer, per machine or per user: an older version installed first
# and upgraded in place, then the files, the Start-menu shortcut, the keys
# Explorer reads, the verb's command line, a split and a revert at a path of
# more than 300 characters through the installed karve-cli, and an
# uninstall that leaves nothing behind.
installer() {
  if ! installer_steps "$@"; then
    # Nothing stays for the next installer's checks to find.
    "$wine" msiexec /x "$(winepath -w "$2")" /qn >/dev/null 2>&1 || true
    "$wine" msiexec /x "$(winepath -w "$build/msi/karve-0.9.0.0-$1.msi")" /qn >/dev/null 2>&1 || true
    return 1
  fi
}

installer_steps() {
  local scope="$1" msi="$2" folder="$3" root="$4"
  local msi_w folder_u data
  msi_w="$(winepath -w "$msi")"
  # The older version, from the same staged files.
  local old="$build/msi/karve-0.9.0.0-$scope.msi"
  (cd "$build/msi" && wixl -a x64 -D Arch=x64 -D Scope="$scope" -D Version=0.9.0.0 \
    -D UpgradeBelow=0.9.1 -D Stage=stage -o "$old" "$root_dir/packaging/windows/karve.wxs") ||
    install_fail "cannot build the older $scope package" || return 1
  "$wine" msiexec /i "$(winepath -w "$old")" /qn || install_fail "$scope: 0.9.0.0 did not install" || return 1
  "$wine" msiexec /i "$msi_w" /qn || install_fail "$scope: $(basename "$msi") did not install" || return 1
  local uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  local versions
  versions="$("$wine" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' |
    grep -A3 'DisplayName *REG_SZ *Karve$' | sed -n 's/^ *DisplayVersion *REG_SZ *//p' | tr '\n' ' ')"
  [[ "$versions" == "$version " ]] ||
    install_fail "$scope: installed versions after the upgrade: '$versions', not '$version'" || return 1
  echo "test-windows: installer ($scope): silent install, upgraded over 0.9.0.0"

  folder_u="$(winepath -u "$folder")"
  for f in Karve.exe karve-cli.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
    [[ -f "$folder_u/$f" ]] || install_fail "$scope: no $folder\\$f" || return 1
  done
  local drive_c="$WINEPREFIX/drive_c" shortcut
  shortcut="$(find "$drive_c/users" "$drive_c/ProgramData" -name Karve.lnk -path '*Start Menu*' | head -n1)"
  [[ -n "$shortcut" ]] || install_fail "$scope: no Start-menu shortcut" || return 1

  local classes="$root\\Software\\Classes" exe="$folder\\Karve.exe"
  [[ "$(reg_default "$classes\\.INDEX")" == Karve.Index ]] || install_fail "$scope: .INDEX is not Karve.Index" || return 1
  [[ "$(reg_default "$classes\\Karve.Index")" == "Karve index of a split file" ]] ||
    install_fail "$scope: no type name for Karve.Index" || return 1
  [[ "$(reg_default "$classes\\Karve.Index\\DefaultIcon")" == "$exe,-129" ]] ||
    install_fail "$scope: the .INDEX icon is not Karve.exe's" || return 1
  local open_command split_command
  open_command="$(reg_default "$classes\\Karve.Index\\shell\\open\\command")"
  [[ "$open_command" == "\"$exe\" \"%1\"" ]] || install_fail "$scope: open command is '$open_command'" || return 1
  # reg cannot name the key "*" itself: its verbs are read from a listing.
  local verbs
  verbs="$("$wine" reg query "$classes\\*\\shell" /s 2>/dev/null | tr -d '\r')"
  grep -q '^ *(Default) *REG_SZ *Split with Karve$' <<<"$verbs" ||
    install_fail "$scope: no \"Split with Karve\" verb" || return 1
  split_command="$(sed -n '/Karve.Split\\command$/,/^$/s/^ *(Default) *REG_SZ *//p' <<<"$verbs")"
  [[ "$split_command" == "\"$exe\" \"%1\"" ]] || install_fail "$scope: split command is '$split_command'" || return 1
  echo "test-windows: installer ($scope): files, shortcut and Explorer's keys in place"

  data="$build/installer-$scope"
  rm -rf "$data" && mkdir -p "$data"
  head -c 3145728 /dev/urandom >"$data/verb.bin"
  split_through_verb "$split_command" "$data/verb.bin" 3 ||
    install_fail "$scope: the \"Split with Karve\" command did not split with the file chosen" || return 1
  echo "test-windows: installer ($scope): \"Split with Karve\" opens the dialog with the file chosen"

  # A file whose name is past 300 characters, split and reverted through
  # the installed karve-cli, named in the plain form.
  local deep="$data"
  while ((${#deep} < 320)); do deep+="/$(printf 'd%.0s' {1..40})"; done
  mkdir -p "$deep"
  head -c 3000000 /dev/urandom >"$deep/clip.bin"
  cp "$deep/clip.bin" "$data/original.bin"
  # winepath cuts names at 260 characters: Z: is the host's root.
  local deep_w="Z:${deep//\//\\}\\clip.bin" cli
  cli="$(winepath -w "$folder_u/karve-cli.exe")"
  ((${#deep_w} > 300)) || install_fail "the long path is only ${#deep_w} characters" || return 1
  "$wine" "$cli" split "$deep_w" -b 1M -q || install_fail "$scope: split at a ${#deep_w}-character path failed" || return 1
  rm "$deep/clip.bin"
  "$wine" "$cli" revert "$deep_w.INDEX" -q || install_fail "$scope: revert at a ${#deep_w}-character path failed" || return 1
  cmp -s "$deep/clip.bin" "$data/original.bin" || install_fail "$scope: the long-path revert differs" || return 1
  echo "test-windows: installer ($scope): split and revert at a ${#deep_w}-character path"

  "$wine" msiexec /x "$msi_w" /qn || install_fail "$scope: uninstall failed" || return 1
  [[ ! -e "$folder_u" ]] || install_fail "$scope: $folder is left after uninstall" || return 1
  [[ -z "$(find "$drive_c/users" "$drive_c/ProgramData" -name Karve.lnk)" ]] ||
    install_fail "$scope: the shortcut is left after uninstall" || return 1
  for key in "$root\\Software\\Karve" "$classes\\.INDEX" "$classes\\Karve.Index" \
    "$classes\\Applications\\Karve.exe" \
    "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Karve.exe"; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then install_fail "$scope: $key is left after uninstall" || return 1; fi
  done
  if "$wine" reg query "$classes\\*\\shell" /s 2>/dev/null | grep -q Karve; then
    install_fail "$scope: the verb is left after uninstall" || return 1
  fi
  if "$wine" reg query "$uninstall" /s 2>/dev/null | grep -q 'DisplayName *REG_SZ *Karve'; then
    install_fail "$scope: still listed as installed" || return 1
  fi
  rm -rf "$data"
  echo "test-windows: installer ($scope): uninstalled, nothing left"
}

case "${1:-}" in
  perMachine)
    installer perMachine "$build/karve-$version-win64.msi" 'C:\Program Files\Karve' HKLM
    ;;
  perUser)
    installer perUser "$build/karve-$version-win64-user.msi" \
      "$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')\Programs\Karve" HKCU
    ;;
  *)
    echo "usage: test-windows-installer.sh perMachine|perUser" >&2
    exit 2
    ;;
esac
