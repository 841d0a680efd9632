#!/bin/sh
# Builds the engine benchmark and runs it beside the npm "rtpmidi" figures, each
# in its own private network namespace, and prints them side by side.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
engine="$here/../../engines/rtpmidi"
build="${RTPMIDI_BENCH_BUILD:-${TMPDIR:-/tmp}/rtpmidi-bench-build}"
cmake -S "$engine" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rtpmidi_bench -j"$(nproc)" >/dev/null
bench_exe="$build/bench-rtpmidi/rtpmidi_bench"
ns="$engine/tests/netns-run.sh"
"$ns" "$bench_exe" >"$build/engine.txt"
"$ns" node "$here/npm_bench.js" >"$build/npm.txt" || echo "npm figures incomplete" >&2
printf '%-36s %14s %14s\n' metric engine npm-rtpmidi
awk 'NR==FNR { npm[$1] = $2; next } { printf "%-36s %14s %14s\n", $1, $2, ($1 in npm ? npm[$1] : "-") }' \
  "$build/npm.txt" "$build/engine.txt"
