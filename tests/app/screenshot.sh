#!/bin/sh
# Screenshots of the dialog on a virtual display with a window manager.
# Usage: tests/app/screenshot.sh BUILD_DIR OUT_DIR   (needs xvfb, xauth, openbox)
set -eu
build=$1
out=$2
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  QT_QPA_PLATFORM=xcb "$0" "$1"
  status=$?
  kill $wm
  exit $status
' "$build/tests/app/karve_screenshot" "$out"
