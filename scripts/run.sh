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
  # shellcheck source=xvfb.sh
  . "$(dirname "$0")/xvfb.sh"
  start_xvfb /dev/null || { echo "The virtual display did not start." >&2; exit 1; }
  echo "Virtual display $DISPLAY is running."
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$program"
else
  "$program"
fi
