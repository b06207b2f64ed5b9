#!/usr/bin/env bash
# Sets up, builds and starts Karve: the dialog when a display is there,
# otherwise the command-line tool's help.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs: the tests are the test command's business.
cmake --build "$root/build" -j"$(nproc)" --target karve-cli $(
  cmake --build "$root/build" --target help | grep -q '^Karve:' && echo Karve)
if [[ -x "$root/build/app/Karve" && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$root/build/app/Karve"
elif [[ -x "$root/build/app/Karve" ]]; then
  echo "run: no display; starting the dialog under Xvfb" >&2
  exec xvfb-run -a "$root/build/app/Karve"
fi
exec "$root/build/cli/karve-cli" --help
