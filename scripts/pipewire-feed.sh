#!/usr/bin/env bash
# A virtual source fed by a client, as a desktop's virtual devices are: a mono
# Audio/Source/Virtual made through the pulse server, and a pw-cat that plays it a tone at
# amplitude 0.5.  The session manager links a playback only to sinks, so the feed is linked by
# hand.  pw-cat of this PipeWire has been seen to crash in mid-run (in its converter); the feed
# then starts again at once.  Runs until SIGTERM or SIGINT, then ends the feed and unloads the
# source.  Run by the live tests inside scripts/test-env.sh, with PULSE_SERVER set to the
# PipeWire pulse server (which TAVILORNE_PIPEWIRE_PULSE_SERVER names).
# Usage: scripts/pipewire-feed.sh NAME DESCRIPTION FREQUENCY RATE
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 NAME DESCRIPTION FREQUENCY RATE" >&2
  exit 2
fi
name=$1 description=$2 frequency=$3 rate=$4

module=$(pactl load-module module-null-sink media.class=Audio/Source/Virtual sink_name="$name" rate="$rate" \
  channels=1 channel_map=mono sink_properties=device.description="$description") || exit 1
# PipeWire 1.x's pw-cat reads standard input as a sound file unless told it is raw; 0.3's has no
# such option and takes it raw.
raw=()
pw-cat --help 2>&1 | grep -q -- '--raw' && raw=(--raw)
feed=
stop() {
  [ -n "$feed" ] && kill "$feed" 2>/dev/null
  pactl unload-module "$module"
  exit 0
}
trap stop TERM INT

while true; do
  # $! is pw-cat; sox ends on its next write once pw-cat has.
  sox -q -n -t raw -r "$rate" -e floating-point -b 32 -c 1 - synth 10800 sine "$frequency" vol 0.5 2>/dev/null |
    pw-cat --playback "${raw[@]}" --format f32 --rate "$rate" --channels 1 --target 0 -P "{ node.name = ${name}_feed }" - \
    >>"$TAVILORNE_TEST_ROOT/pw-cat.log" 2>&1 &
  feed=$!
  for _ in $(seq 100); do
    pw-link "${name}_feed:output_MONO" "$name:input_MONO" >/dev/null 2>&1 && break
    sleep 0.1
  done
  wait "$feed"
  sleep 0.1
done
