#!/bin/sh
# Runs the MIDI worker benchmark (built with the whole program) inside a private network namespace,
# beside npm "rtpmidi" in the same run. Arguments go to the benchmark: --short for quick figures
# during development, --repetitions N (default 3).
# Usage: bench/rtpmidi/run.sh BUILD_DIR [--short] [--repetitions N]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: $0 BUILD_DIR [--short] [--repetitions N]}"
shift
cmake --build "$build" --target rtpmidi_worker_bench -j"$(nproc)" >/dev/null
exec "$here/../../scripts/netns-run.sh" "$build/bench/rtpmidi/rtpmidi_worker_bench" "$@"
