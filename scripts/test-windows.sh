#!/usr/bin/env bash
# Builds the Windows programs and their tests (in 32 bits, those of the
# Windows code only, which are built and not run) and runs the 64-bit tests
# under Wine: the platform, engine, command-line, dialog-logic, resource and
# window tests, the round trip past 4 GiB among them (about two minutes),
# then a smoke test that starts Karve.exe with a file, finds its window by
# its caption, types a block size key by key and splits with it, empties the
# field and leaves it to see the validation prompt, and closes the window
# with Esc.
# Everything runs under one Xvfb display, as the window tests need one, and
# one wineserver with its own prefix serves the whole run.
# Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window, and of the
# prompt as FILE-prompt.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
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
