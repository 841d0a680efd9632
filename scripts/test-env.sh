#!/usr/bin/env bash
# Runs a command inside a private test environment and tears it down by PID afterwards:
# a temporary HOME and XDG folders, Xvfb, a private D-Bus session with an unlocked gnome-keyring,
# PulseAudio with two null sinks (one at 44.1 kHz) and two sine sources, a private PipeWire with
# its pulse server beside it (scripts/pipewire-env.sh), and a headless sway.
# Usage: scripts/test-env.sh COMMAND [ARGS...]   (exit status: the command's)
set -uo pipefail

# The Node that scripts/node-path.sh chooses lives in the user's own cache: found before HOME moves,
# and the scripts run inside keep that cache.  Without it the command still runs: the suites that
# need Node fail on their own, and run-tests.sh says why.
# shellcheck source=node-path.sh
. "$(dirname "$0")/node-path.sh"
TAVILORNE_NODE_CACHE=$(tavilorne_node_cache)
export TAVILORNE_NODE_CACHE
tavilorne_node_path || echo "test-env: running without a Node that the UI's tool chain supports" >&2

root=$(mktemp -d /tmp/tavilorne-test.XXXXXX)
pids=()

teardown() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap teardown EXIT
trap 'exit 130' INT TERM

fail() { echo "test-env: $*" >&2; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export TAVILORNE_TEST_ROOT="$root"

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$root/xvfb.log" || fail "Xvfb did not start: $(cat "$root/xvfb.log")"

dbus-daemon --session --address="unix:path=$root/bus" --nofork --nopidfile >"$root/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/bus"
wait_for 10 test -S "$root/bus" || fail "dbus-daemon did not start"

# gnome-keyring in the foreground, unlocked with a throw-away password read from standard input.
printf 'tavilorne-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$root/keyring.log" 2>&1 &
pids+=($!)
wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
  string:org.freedesktop.secrets || fail "gnome-keyring did not start: $(cat "$root/keyring.log")"

mkdir -p "$root/pulse"
cat >"$root/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$root/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=pgm_out rate=48000 sink_properties=device.description=PGM_Out
load-module module-null-sink sink_name=pfl_out rate=44100 sink_properties=device.description=PFL_Out
load-module module-sine-source source_name=sine_a frequency=440 rate=48000 source_properties=device.description=Sine_A
load-module module-sine-source source_name=sine_b frequency=1000 rate=44100 source_properties=device.description=Sine_B
set-default-sink pgm_out
set-default-source sine_a
PA
export PULSE_RUNTIME_PATH="$root/pulse" PULSE_SERVER="unix:$root/pulse/native"
pulseaudio -n -F "$root/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  >"$root/pulse.log" 2>&1 &
pids+=($!)
wait_for 10 pactl info || fail "PulseAudio did not start: $(cat "$root/pulse.log")"
# shellcheck source=pipewire-env.sh
. "$(dirname "$0")/pipewire-env.sh"

# A headless Wayland compositor for the window tests that run under Wayland (their own entries).
# shellcheck source=wayland-env.sh
. "$(dirname "$0")/wayland-env.sh"

"$@"
