#!/usr/bin/env bash
# Builds the Windows programs and their tests (in 32 bits, those of the
# Windows code only, which are built and not run) and runs the 64-bit tests
# under Wine: the platform, engine, command-line, dialog-logic, resource and
# window tests, the round trip past 4 GiB among them (about two minutes),
# then a smoke test that starts Karve.exe with a file, finds its window by
# its caption, types a block size key by key and splits with it, empties the
# field and leaves it to see the validation prompt, and closes the window
# with Esc; then each 64-bit installer (for the machine, for one user),
# silently: an upgrade over an older version, the files, the shortcut,
# Explorer's keys, the "Split with Karve" command line, a split and a revert
# at a path past 300 characters through the installed karve-cli, and an
# uninstall that leaves nothing. The 32-bit installers are built, not run.
# Everything runs under one Xvfb display, as the window tests need one, and
# one wineserver with its own prefix serves the whole run.
# Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window, and of the
# prompt as FILE-prompt.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
root_dir="$root"
build="$root/build-win64"
# The Wine the toolchain file found, which ctest runs the tests with.
wine="$(sed -n 's/^KARVE_WINE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"

# The box captioned "Karve" (a result or a prompt) that shows within ten
# seconds, or nothing.
find_box() {
  local box=""
  for _ in $(seq 1 20); do
    box="$(xdotool search --name '^Karve$' 2>/dev/null | head -n1 || true)"
    [[ -n "$box" ]] && break
    sleep 0.5
  done
  echo "$box"
}

close_boxes() {
  local box
  for _ in $(seq 1 20); do
    box="$(xdotool search --name '^Karve$' 2>/dev/null | head -n1 || true)"
    [[ -z "$box" ]] && break
    xdotool windowfocus --sync "$box" key Return >/dev/null 2>&1 || true
    sleep 0.5
  done
}

smoke() {
  # Started as "Open with" starts it: with a file, which fills the split group.
  local data="$build/smoke"
  rm -rf "$data" && mkdir -p "$data"
  head -c 5242880 /dev/zero > "$data/clip.bin"
  "$wine" "$build/app/win32/Karve.exe" "$(winepath -w "$data/clip.bin" 2>/dev/null)" &
  local karve=$! window=""
  for _ in $(seq 1 120); do
    window="$(xdotool search --name '^Dive Zevari$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    kill -0 "$karve" 2>/dev/null || break
    sleep 0.5
  done
  if [[ -z "$window" ]]; then
    echo "test-windows: no window captioned \"Dive Zevari\"" >&2
    kill "$karve" 2>/dev/null || true
    return 1
  fi
  echo "test-windows: Karve.exe shows \"Dive Zevari\" ($(xdotool getwindowgeometry "$window" | tr -s ' \n' ' '))"
  # The block size, the fourth stop in tab order, typed key by key: no box
  # on the way, whatever values the digits pass through.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" key Tab Tab Tab >/dev/null 2>&1 || true
  xdotool type --delay 50 734003200 >/dev/null 2>&1 || true
  sleep 1
  if [[ -n "$(xdotool search --name '^Karve$' 2>/dev/null | head -n1 || true)" ]]; then
    echo "test-windows: typing a block size showed a box" >&2
    close_boxes
    kill "$karve" 2>/dev/null || true
    return 1
  fi
  if [[ -n "${KARVE_SCREENSHOT:-}" ]]; then
    import -window "$window" "$KARVE_SCREENSHOT"
  fi
  # Karve at once (Shift+Tab to it, Space): the typed size is the one split
  # with, so 5 MiB makes a single part.
  xdotool windowfocus --sync "$window" key shift+Tab space >/dev/null 2>&1 || true
  if [[ -z "$(find_box)" ]] || [[ ! -f "$data/clip.bin.PART_1" ]] ||
     [[ -e "$data/clip.bin.PART_2" ]]; then
    echo "test-windows: Karve did not split with the typed block size" >&2
    close_boxes
    kill "$karve" 2>/dev/null || true
    return 1
  fi
  echo "test-windows: a typed block size is taken whole and split with"
  close_boxes
  # Emptied and left (Tab): the validation prompt, a box captioned "Karve".
  xdotool windowfocus --sync "$window" key Tab BackSpace Tab >/dev/null 2>&1 || true
  local box
  box="$(find_box)"
  if [[ -z "$box" ]]; then
    echo "test-windows: no validation prompt for an empty block size" >&2
    kill "$karve" 2>/dev/null || true
    return 1
  fi
  echo "test-windows: an empty block size, left, shows the validation prompt"
  if [[ -n "${KARVE_SCREENSHOT:-}" ]]; then
    sleep 1
    import -window "$box" "${KARVE_SCREENSHOT%.png}-prompt.png"
  fi
  close_boxes
  # Esc closes the dialog and so ends the program; a program still there
  # afterwards is a failure.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" key Escape >/dev/null 2>&1 || true
  for _ in $(seq 1 20); do
    if ! kill -0 "$karve" 2>/dev/null; then
      wait "$karve" || true
      echo "test-windows: Karve.exe closed on Esc"
      return 0
    fi
    sleep 0.5
  done
  echo "test-windows: Karve.exe did not close on Esc" >&2
  kill "$karve" 2>/dev/null || true
  return 1
}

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
  for _ in $(seq 1 120); do
    window="$(xdotool search --name '^Dive Zevari$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.5
  done
  [[ -n "$window" ]] || { echo "test-windows: no dialog from the verb" >&2; return 1; }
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
  # Still open (Esc lost as well): closed by force, so a retry finds its own.
  pkill -f 'Karve.exe' 2>/dev/null || true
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

if [[ "${1:-}" == --under-display ]]; then
  # Runs inside xvfb-run with the caller's environment.
  if [[ -z "$wine" ]]; then
    echo "test-windows: no Wine found (KARVE_WINE in $build/CMakeCache.txt)" >&2
    exit 1
  fi
  wineserver -p
  # Wine's desktop process holds this display: end it before Xvfb goes.
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineboot -i >/dev/null 2>&1
  # Wine's own Tahoma and Marlett for the dialog font and the caption buttons,
  # and captions drawn by Wine itself, as Xvfb has no window manager.
  cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # The dialog's prompt is Chinese ("请输入一个正整数。"), which Tahoma lacks:
  # link it, as Windows links its UI fonts, to the CJK font setup installs,
  # whose Sharp face has bitmaps drawn for 12 px. Boxes then take the 9 pt
  # (12 px) message font Windows has had since Vista; at Wine's 8 pt the
  # linked glyphs lose strokes. The face is found through fontconfig.
  for face in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif'; do
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei Sharp' /f >/dev/null 2>&1
  done
  # A LOGFONTW: height -12, weight 400, variable pitch Swiss, "MS Shell Dlg".
  message_font=F4FFFFFF000000000000000000000000900100000000000000000022
  message_font+=4D00530020005300680065006C006C00200044006C006700$(printf '0%.0s' {1..80})
  "$wine" reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v MessageFont \
    /t REG_BINARY /d "$message_font" /f >/dev/null 2>&1
  # The smoke test runs even after a failed test, and either fails the run.
  failed=0
  ctest --test-dir "$build" --output-on-failure -j2 || failed=1
  smoke || failed=1
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
  installer perMachine "$build/karve-$version-win64.msi" 'C:\Program Files\Karve' HKLM || failed=1
  installer perUser "$build/karve-$version-win64-user.msi" \
    "$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')\Programs\Karve" HKCU || failed=1
  exit "$failed"
fi

bash "$root/scripts/build-windows.sh"
cmake --build "$build" -j"$(nproc)"
# The 32-bit tests of the Windows code are built, not run (this Wine runs
# 64-bit programs only): what only the 32-bit ABI refuses, such as a lambda
# given where a stdcall callback is due, fails the run here.
cmake --build "$root/build-win32" -j"$(nproc)" --target win32_window_test \
  win32_file_services_test win32_resources_test app_logic_test

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and fetching them would stall.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --under-display
