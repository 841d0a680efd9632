#!/usr/bin/env bash
# Starts the program; on a machine without a display it starts a virtual one first and says so.
set -euo pipefail
program=$1
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tavilorne Surface under a virtual display (Xvfb)."
  echo "The window is not visible on this machine; close it with Ctrl+C here."
  fd_file=$(mktemp)
  exec 3>"$fd_file"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$fd_file")"
  rm -f "$fd_file"
  echo "Virtual display $DISPLAY is running."
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$program"
else
  "$program"
fi
