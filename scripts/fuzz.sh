#!/usr/bin/env bash
# Builds the libFuzzer targets of one folder of harnesses with clang (ASan + UBSan) and runs each
# for the given number of seconds.  Exits non-zero when a target crashes or fails to build.
#   scripts/fuzz.sh FOLDER [SECONDS] [BUILD_DIR]
# FOLDER: engines/rtpmidi/fuzz, tests/config/fuzz, ...  The project built is FOLDER itself when its
# CMakeLists.txt starts one, else the engine FOLDER sits in.  SECONDS: TAVILORNE_FUZZ_SECONDS, else
# 60.  BUILD_DIR: build-NAME-fuzz at the top of the tree, NAME being the folder above FOLDER.
set -euo pipefail
usage="usage: $0 FOLDER [SECONDS] [BUILD_DIR]"
folder=$(realpath "${1:?$usage}")
seconds=${2:-${TAVILORNE_FUZZ_SECONDS:-60}}
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "$usage" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$(dirname "$folder")")
build=$(realpath -m "${3:-$top/build-$name-fuzz}")
project=$folder
grep -q '^project(' "$folder/CMakeLists.txt" 2>/dev/null || project=$(dirname "$folder")

# A build folder made before keeps the generator it was made with.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$project" -B "$build" "${generator[@]}" -DTAVILORNE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
while read -r program _; do targets+=("$(basename "$program")"); done <"$build/fuzz-targets.txt"
cmake --build "$build" --target "${targets[@]}"
status=0
while read -r program max_len; do
  target=$(basename "$program")
  corpus="$build/corpus-$target"
  log="$build/$target.log"
  mkdir -p "$corpus"
  echo "== fuzzing $target for $seconds s"
  if ! "$program" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/$target-" "$corpus" </dev/null >"$log" 2>&1; then
    echo "fuzz target $target FAILED, see $log" >&2
    tail -n 40 "$log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units" "$log" || true
  fi
done <"$build/fuzz-targets.txt"
exit "$status"
