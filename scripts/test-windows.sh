#!/usr/bin/env bash
# Builds the Windows programs and runs their tests under Wine: the platform,
# engine, command-line, dialog-logic, resource and window tests, the round
# trip past 4 GiB among them (about two minutes), then a smoke test that
# starts Karve.exe, finds its window by its caption and closes it with Esc.
# Everything runs under one Xvfb display, as the window tests need one, and
# one wineserver with its own prefix serves the whole run.
# Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window.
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
