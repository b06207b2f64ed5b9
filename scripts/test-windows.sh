#!/usr/bin/env bash
# Builds the Windows programs and the tests that are run (in 32 bits, those
# of the Windows code only, which are built and not run), and runs four jobs
# under Wine, each by a script of its own, in order:
#   test-windows-tests.sh      the 64-bit tests (about two minutes);
#   test-windows-smoke.sh      Karve.exe started with a file, a block size
#                              typed and split with, the validation prompt,
#                              Esc;
#   test-windows-installer.sh  each 64-bit installer (perMachine, then
#                              perUser): upgrade, files, keys, the "Split
#                              with Karve" verb, long paths, uninstall.
# The 32-bit installers are built, not run. Everything runs under one Xvfb
# display, as the window tests need one, and one wineserver with its own
# prefix serves the whole run; the jobs end only what they started, by its
# id. Set KARVE_SCREENSHOT=FILE.png to keep a picture of the window, and of
# the prompt as FILE-prompt.png.
set -euo pipefail
# shellcheck source=scripts/test-windows-lib.sh
source "$(dirname "$0")/test-windows-lib.sh"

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
  # The jobs in order, each run even after one failed; any failure fails
  # the run.
  failed=0
  job() {
    local start=$SECONDS rc=0
    bash "$root/scripts/test-windows-$1.sh" "${@:2}" || rc=$?
    echo "test-windows: $* $([[ $rc == 0 ]] && echo passed || echo FAILED) in $((SECONDS - start)) s"
    ((rc == 0)) || failed=1
  }
  job tests
  job smoke
  job installer perMachine
  job installer perUser
  exit "$failed"
fi

bash "$root/scripts/build-windows.sh"
# Of the 64-bit build, only what the jobs run: the programs (built above)
# and the test programs ctest lists, each a test named after it (the tests
# that run a script instead build nothing).
declare -A is_target=()
while read -r target; do is_target[$target]=1; done < <(
  ninja -C "$build" -t targets all | sed -n 's/^\([^/:]*\): phony$/\1/p')
tests=()
while read -r name; do
  [[ -n "${is_target[$name]:-}" ]] && tests+=("$name")
done < <(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}"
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
