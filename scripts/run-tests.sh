#!/usr/bin/env bash
# Runs every suite (C++ through CTest, the UI's Vitest tests, the browser tests, the fuzz targets)
# and ends with one line "N passed, N failed, N skipped" over all of them, counted from each suite's
# own report.  A skipped test fails the run unless its skip message names a facility that
# scripts/skip-allow-list.txt holds; such skips are listed before the last line.  Exit status 0
# only when nothing failed and no skip was refused.  Expects the environment of scripts/test-env.sh.
# Usage: scripts/run-tests.sh BUILD_DIR
#
# A new step either hands its report to `report` (a kind that scripts/test-report.py reads) or,
# when it has no single tests, calls `add 1 0` on success and `add 0 1` on failure.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
logs=$(mktemp -d /tmp/tavilorne-logs.XXXXXX)
allowed=scripts/skip-allow-list.txt
passed=0
failed=0
skipped=0
: >"$logs/refused"

add() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

# report KIND FILE STATUS: adds a suite's counts from its report; a suite that ended badly while its
# report shows no failure, or left no readable report, counts one failure more.
report() {
  local counts ok=0 bad=1 skip=0
  if counts=$(scripts/test-report.py "$1" "$2" "$allowed" "$logs/refused"); then
    read -r ok bad skip <<<"$counts"
  fi
  if [ "$3" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  add "$ok" "$bad" "$skip"
}

echo "== C++ tests (ctest)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 900 --output-junit "$logs/ctest.xml"
report ctest "$logs/ctest.xml" $?

if [ -f ui/package.json ]; then
  echo "== UI tests (vitest)"
  (cd ui && npx vitest run --reporter=default --reporter=json --outputFile="$logs/vitest.json")
  report vitest "$logs/vitest.json" $?
fi

# The UI's type check has no single tests: one step, 1 passed or 1 failed.
if [ -f ui/package.json ]; then
  echo "== UI type check (svelte-check)"
  if (cd ui && npm run check --silent); then add 1 0; else add 0 1; fi
fi

if [ -x tests/e2e/run.sh ]; then
  echo "== Browser tests"
  tests/e2e/run.sh "$build/src/tavilorne-test-bridge" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$logs/e2e.tap"
  report node "$logs/e2e.tap" $?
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

refused=$(wc -l <"$logs/refused")
if [ "$refused" -gt 0 ]; then
  echo "== $refused skipped without a facility that $allowed holds:"
  sed 's/^/  /' "$logs/refused"
fi
rm -rf "$logs"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$refused" -eq 0 ]
