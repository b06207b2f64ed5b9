#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine: the platform,
# engine, command-line, dialog-logic, resource and window tests, the round
# trip past 4 GiB among them (about two minutes), then a smoke test that
# starts Karve.exe, finds its window by its caption, empties the block size
# to see the validation prompt, and closes the window with Esc.
# Everything runs under one Xvfb display, as the window tests need one, and
# one wineserver with its own prefix serves the whole run.
# Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window, and of the
# prompt as FILE-prompt.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-win64"
# The Wine the toolchain file found, which ctest runs the tests with.
wine="$(sed -n 's/^KARVE_WINE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"

smoke() {
  "$wine" "$build/app/win32/Karve.exe" &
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
  if [[ -n "${KARVE_SCREENSHOT:-}" ]]; then
    sleep 1  # the first paint
    import -window "$window" "$KARVE_SCREENSHOT"
  fi
  # An emptied block size is refused with the validation prompt, a box
  # captioned "Karve"; the field then falls back to 1M with a second box.
  # Enter closes each. The field is the fourth stop in tab order.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$window" key Tab Tab Tab End BackSpace >/dev/null 2>&1 || true
  local box=""
  for _ in $(seq 1 20); do
    box="$(xdotool search --name '^Karve$' 2>/dev/null | head -n1 || true)"
    [[ -n "$box" ]] && break
    sleep 0.5
  done
  if [[ -z "$box" ]]; then
    echo "test-windows: no validation prompt for an empty block size" >&2
    kill "$karve" 2>/dev/null || true
    return 1
  fi
  echo "test-windows: an empty block size shows the validation prompt"
  if [[ -n "${KARVE_SCREENSHOT:-}" ]]; then
    sleep 1
    import -window "$box" "${KARVE_SCREENSHOT%.png}-prompt.png"
  fi
  for _ in $(seq 1 20); do
    box="$(xdotool search --name '^Karve$' 2>/dev/null | head -n1 || true)"
    [[ -z "$box" ]] && break
    xdotool windowfocus --sync "$box" key Return >/dev/null 2>&1 || true
    sleep 0.5
  done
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

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and fetching them would stall.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --under-display
