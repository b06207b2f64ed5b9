#!/usr/bin/env bash
# Sets up, builds and starts Karve: the dialog when a display is there,
# otherwise the command-line tool's help.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
if [[ -x "$root/build/app/Karve" && -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$root/build/app/Karve"
elif [[ -x "$root/build/app/Karve" ]]; then
  echo "run: no display; starting the dialog under Xvfb" >&2
  exec xvfb-run -a "$root/build/app/Karve"
fi
exec "$root/build/cli/karve-cli" --help
