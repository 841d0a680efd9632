#!/usr/bin/env bash
# Runs a command with a Node that the UI's tool chain supports first on PATH (see node-path.sh),
# for callers that cannot source it, such as the build's UI step.
# Usage: scripts/with-node.sh COMMAND [ARGS...]
set -euo pipefail
# shellcheck source=node-path.sh
. "$(dirname "$0")/node-path.sh"
tavilorne_node_path
exec "$@"
