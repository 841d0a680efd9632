#!/bin/sh
# Runs a test program in a private network namespace with only loopback up, so
# the fixed RTP-MIDI ports (5004, 5100..5163) are never shared with the host.
if [ "$(id -u)" = "0" ]; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
