#!/usr/bin/env bash
# Runs every suite (C++ through CTest, the UI's Vitest tests, the browser tests, the fuzz targets)
# and ends with one line "N passed, N failed" over all of them.  Exit status 0 only when nothing
# failed.  Expects the environment of scripts/test-env.sh.   Usage: scripts/run-tests.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
logs=$(mktemp -d /tmp/tavilorne-logs.XXXXXX)
passed=0
failed=0

add() { passed=$((passed + $1)); failed=$((failed + $2)); }

echo "== C++ tests (ctest)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 900 2>&1 | tee "$logs/ctest.log"
summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$logs/ctest.log" | tail -n 1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  add $((total - bad)) "$bad"
else
  add 0 1
fi

if [ -f ui/package.json ]; then
  echo "== UI tests (vitest)"
  if (cd ui && npx vitest run --reporter=default --reporter=json --outputFile="$logs/vitest.json"); then :; fi
  if [ -f "$logs/vitest.json" ]; then
    read -r ok bad < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.success||r.numFailedTests?0:1))' "$logs/vitest.json")
    add "$ok" "$bad"
  else
    add 0 1
  fi
fi

# --- UI type check: one step, counted as 1 passed or 1 failed (self-contained; may move as a whole)
if [ -f ui/package.json ]; then
  echo "== UI type check (svelte-check)"
  if (cd ui && npm run check --silent); then add 1 0; else add 0 1; fi
fi
# --- end of UI type check

if [ -x tests/e2e/run.sh ]; then
  echo "== Browser tests"
  tests/e2e/run.sh "$build/src/tavilorne-test-bridge" 2>&1 | tee "$logs/e2e.log"
  status=${PIPESTATUS[0]}
  ok=$(grep -E "^# pass [0-9]+" "$logs/e2e.log" | tail -n 1 | awk '{print $3}')
  bad=$(grep -E "^# fail [0-9]+" "$logs/e2e.log" | tail -n 1 | awk '{print $3}')
  ok=${ok:-0}; bad=${bad:-0}
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  add "$ok" "$bad"
fi

fuzz_seconds=${TAVILORNE_FUZZ_SECONDS:-30}
for runner in engines/*/fuzz/run.sh tests/*/fuzz/run.sh; do
  [ -x "$runner" ] || continue
  engine=$(basename "$(dirname "$(dirname "$runner")")")
  echo "== Fuzzing ($engine, ${fuzz_seconds}s a target)"
  if RTPMIDI_FUZZ_BUILD="$build/fuzz-$engine" "$runner" "$fuzz_seconds" "$build/fuzz-$engine"; then
    add 1 0
  else
    add 0 1
  fi
done

rm -rf "$logs"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
