#!/usr/bin/env bash
# One job of scripts/test-windows.sh, run by it under its display and Wine
# prefix: starts Karve.exe with a file, finds its window by its caption,
# types a block size key by key and splits with it, empties the field and
# leaves it to see the validation prompt, and closes the window with Esc.
# Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window, and of the
# prompt as FILE-prompt.png.
set -euo pipefail
# shellcheck source=scripts/test-windows-lib.sh
source "$(dirname "$0")/test-windows-lib.sh"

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
    end_process "$karve"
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
    end_process "$karve"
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
    end_process "$karve"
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
    end_process "$karve"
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
  end_process "$karve"
  return 1
}

# As a condition, as when the jobs shared one script: a step that fails
# says why and returns; none ends the job halfway.
smoke || exit 1
