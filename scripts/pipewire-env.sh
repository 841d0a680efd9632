# Sourced by scripts/test-env.sh after its PulseAudio has started: a private PipeWire (pipewire,
# WirePlumber with no hardware monitors, and pipewire-pulse) beside it, in folders of the test root,
# with the sinks of the PulseAudio environment (PGM_Out at 48 kHz, the default, and PFL_Out at
# 44.1 kHz) and its two sources, here sources that drive their own graph as sound cards do
# (scripts/pipewire-tone.c, built with the tests): Sine_A (440 Hz at 48 kHz) and Sine_B (1 kHz at
# 44.1 kHz), mono, at amplitude 0.5.  Virtual sources fed by a client are made by the tests that
# use them (scripts/pipewire-feed.sh).
# Exports TAVILORNE_PIPEWIRE_PULSE_SERVER (the pulse socket; PULSE_SERVER stays PulseAudio's),
# PIPEWIRE_RUNTIME_DIR and TAVILORNE_PIPEWIRE_FEED (the feed script); adds its processes to the
# caller's `pids`.  Uses the caller's `root`, `fail` and `wait_for`.  The tone program is
# TAVILORNE_PIPEWIRE_TONE, else the one of the build folder "build" at the top of the tree.

pipewire_root="$root/pipewire"
mkdir -p "$pipewire_root/config" "$pipewire_root/pulse" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
export PIPEWIRE_RUNTIME_DIR="$pipewire_root"
export TAVILORNE_PIPEWIRE_PULSE_SERVER="unix:$pipewire_root/pulse/native"
pipewire_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export TAVILORNE_PIPEWIRE_FEED="$pipewire_scripts/pipewire-feed.sh"
pipewire_tone_program=${TAVILORNE_PIPEWIRE_TONE:-$pipewire_scripts/../build/tests/desktop/pipewire-tone}
[ -x "$pipewire_tone_program" ] || fail "no pipewire-tone at $pipewire_tone_program: build first (make build)"

# The daemon runs on its stock configuration, less the portal, the X11 bell and (PipeWire 1.x) the
# JACK D-Bus detection, which would reach out of the test environment.  PipeWire 1.x leaves them
# out for these properties of a user fragment; PipeWire 0.3 has no such switches and loads them as
# optional, so the daemon gets neither a display nor a session bus to reach, and they stay unloaded.
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/60-tavilorne-test.conf" <<'CONF'
context.properties = {
    module.portal           = false
    module.x11.bell         = false
    module.jackdbus-detect  = false
}
CONF

# pipewire-pulse with no start-up commands: the stock one loads a fallback sink, which would show up
# as a device whenever a test unloads the last sink.
cat >"$pipewire_root/config/pipewire-pulse.conf" <<CONF
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = {
    server.address = [ "$TAVILORNE_PIPEWIRE_PULSE_SERVER" ]
}
CONF

# WirePlumber without hardware monitors: 0.5 takes its profile's features from wireplumber.conf.d,
# 0.4 runs the Lua files of its configuration folders.
wireplumber_version=$(wireplumber --version 2>/dev/null | sed -n 's/^Linked with libwireplumber //p')
if [[ $wireplumber_version == 0.[0-4].* ]]; then
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
  cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-no-hardware.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo 'bluez_monitor.enabled = false' >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-no-hardware.lua"
else
  mkdir -p "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d"
  cat >"$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d/60-no-hardware.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
  }
}
CONF
fi

env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS pipewire >"$root/pipewire.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$pipewire_root/pipewire-0" || fail "pipewire did not start: $(cat "$root/pipewire.log")"
wireplumber >"$root/wireplumber.log" 2>&1 &
pids+=($!)
PIPEWIRE_CONFIG_DIR="$pipewire_root/config" pipewire-pulse >"$root/pipewire-pulse.log" 2>&1 &
pids+=($!)
pipewire_pactl() { PULSE_SERVER="$TAVILORNE_PIPEWIRE_PULSE_SERVER" pactl "$@"; }
wait_for 10 pipewire_pactl info || fail "pipewire-pulse did not start: $(cat "$root/pipewire-pulse.log")"

pipewire_pactl load-module module-null-sink sink_name=pgm_out rate=48000 \
  sink_properties=device.description=PGM_Out >/dev/null || fail "cannot make PGM_Out on PipeWire"
pipewire_pactl load-module module-null-sink sink_name=pfl_out rate=44100 \
  sink_properties=device.description=PFL_Out >/dev/null || fail "cannot make PFL_Out on PipeWire"

# pipewire_tone NAME DESCRIPTION FREQUENCY RATE: a driving source.  It converts in its own process
# as pw-cat does, and pw-cat of this PipeWire has been seen to crash in its converter in mid-run;
# should the tone ever end, it starts again at once, so that one end silences no later test.
pipewire_tone() {
  (
    trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM
    while true; do
      "$pipewire_tone_program" "$@" >>"$root/pipewire-tone.log" 2>&1 &
      wait
      sleep 0.1
    done
  ) &
  pids+=($!)
  wait_for 10 pipewire_pactl get-source-volume "$1" || fail "cannot make $2 on PipeWire"
}
pipewire_tone sine_a Sine_A 440 48000
pipewire_tone sine_b Sine_B 1000 44100
pipewire_pactl set-default-sink pgm_out
pipewire_pactl set-default-source sine_a
