#!/bin/sh
# Runs a command in a private network namespace with only loopback up, so that the ports a test
# binds (the fixed RTP-MIDI ports 5004 and 5100..5163, the single-instance guard's abstract socket)
# are never shared with the host or with another run.  With --multicast, loopback carries the
# multicast range too, so that multicast a test sends stays inside the namespace.
# Usage: scripts/netns-run.sh [--multicast] COMMAND [ARGS...]
set -eu
setup='ip link set lo up'
if [ "${1:-}" = --multicast ]; then
  setup="$setup && ip route add 224.0.0.0/4 dev lo"
  shift
fi
if [ "$(id -u)" -eq 0 ]; then flags=-n; else flags=-rn; fi
exec unshare $flags sh -c "$setup"' && exec "$@"' netns-run "$@"
