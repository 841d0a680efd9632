#!/bin/sh
# Builds the libFuzzer targets of the RTP-MIDI engine with clang and runs each
# for the given number of seconds (default 60). Exits non-zero on a crash.
set -eu
seconds="${1:-60}"
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${RTPMIDI_FUZZ_BUILD:-${TMPDIR:-/tmp}/rtpmidi-fuzz-build}"
cmake -S "$here" -B "$build" -DRTPMIDI_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
status=0
for target in fuzz_data_packet fuzz_journal fuzz_control_message; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target ($seconds s)"
  if ! "$build/$target" -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 \
      -artifact_prefix="$build/$target-" "$corpus" >"$build/$target.log" 2>&1; then
    echo "$target: crash, see $build/$target.log"
    tail -40 "$build/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units" "$build/$target.log" || true
  fi
done
exit "$status"
