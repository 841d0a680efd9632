#!/usr/bin/env bash
# Builds the libFuzzer targets of the Ember+ engine with clang (ASan + UBSan) and runs each one
# for the given number of seconds. Exits non-zero when a target crashes or fails to build.
#   engines/emberplus/fuzz/run.sh [seconds] [build-dir]
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
build="${2:-${here}/../../../build-ember-fuzz}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [seconds] [build-dir]" >&2
    exit 2
fi
cmake -S "${here}/.." -B "$build" -G Ninja -DEMBERPLUS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target emberplus_fuzz_s101 emberplus_fuzz_glow
status=0
for target in s101 glow; do
    corpus="${build}/corpus-${target}"
    mkdir -p "$corpus"
    echo "== fuzzing ${target} for ${seconds} s"
    log="${build}/${target}.log"
    if ! (cd "$build" && "./emberplus_fuzz_${target}" -max_total_time="$seconds" -max_len=65536 \
        -rss_limit_mb=2048 -print_final_stats=1 "$corpus") >"$log" 2>&1; then
        echo "fuzz target ${target} FAILED, see ${log}" >&2
        tail -n 40 "$log" >&2
        status=1
    else
        grep -E "stat::number_of_executed_units" "$log" || true
    fi
done
exit "$status"
