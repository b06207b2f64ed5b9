# shellcheck shell=bash
# What the jobs of scripts/test-windows.sh share, sourced by each: the
# 64-bit build, the Wine it was configured with, the version it builds, the
# boxes Karve shows, and how a job ends what it started.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root_dir="$root"
build="$root/build-win64"
# The Wine the toolchain file found, which ctest runs the tests with.
wine="$(sed -n 's/^KARVE_WINE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"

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

# Ends a process this job started (or one that a process it started
# started), by its id, and waits until it is gone: never one found by name.
end_process() {
  local pid="$1"
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 20); do
    kill -0 "$pid" 2>/dev/null || return 0
    # A child of this shell stays until waited for.
    if [[ "$(ps -o stat= -p "$pid" 2>/dev/null)" == Z* ]]; then
      wait "$pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.5
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# The process that shows `window`: Wine names its own in _NET_WM_PID.
# Nothing unless that process runs `program`, so a stale id ends nothing.
window_process() {
  local window="$1" program="$2" pid
  pid="$(xdotool getwindowpid "$window" 2>/dev/null || true)"
  [[ -n "$pid" ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$program" && echo "$pid"
  return 0
}
