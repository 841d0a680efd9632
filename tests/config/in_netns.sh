#!/bin/sh
# Runs a command in a private network namespace with only loopback, up and carrying the multicast
# range, so that multicast a test sends stays inside it.  Usage: in_netns.sh COMMAND [ARGS...]
set -eu
if [ "$(id -u)" -eq 0 ]; then flags=-n; else flags=-rn; fi
exec unshare $flags sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"' in_netns "$@"
