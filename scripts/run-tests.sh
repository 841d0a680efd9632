#!/usr/bin/env bash
# Runs every suite (C++ through CTest, the UI's Vitest tests, the browser tests, the fuzz targets)
# and ends with one line "N passed, N failed, N skipped" over all of them, counted from each suite's
# own report.  A skipped test fails the run unless its skip message names a facility that
# scripts/skip-allow-list.txt holds; such skips are listed before the last line.  Every suite is
# expected: one that finds no tests, cannot be started or leaves no report counts as failed.  Exit
# status 0 only when nothing failed and no skip was refused.  Without a Node that the UI's tool
# chain supports, the suites that need it count as failed with the reason and the others still run.
# Expects the environment of scripts/test-env.sh.
# Usage: scripts/run-tests.sh BUILD_DIR [DEBUG_BUILD_DIR]
#   DEBUG_BUILD_DIR: a Debug build of the same tree whose C++ tests run as well.
#   TAVILORNE_TESTS_ELSEWHERE: a CTest regular expression of tests that the caller runs and counts
#   itself (where they can reach what they need), left out here.
#
# A new step either hands its report to `report` (a kind that scripts/test-report.py reads) or,
# when it has no single tests, calls `add 1 0` on success and `add 0 1` on failure.
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=node-path.sh
. scripts/node-path.sh
no_node=
tavilorne_node_path || no_node="no Node that the UI's tool chain supports (node-path above says why)"
build=$(realpath "${1:-build}")
elsewhere=()
if [ -n "${TAVILORNE_TESTS_ELSEWHERE:-}" ]; then elsewhere=(-E "$TAVILORNE_TESTS_ELSEWHERE"); fi
logs=$(mktemp -d /tmp/tavilorne-logs.XXXXXX)
allowed=scripts/skip-allow-list.txt
passed=0
failed=0
skipped=0
: >"$logs/refused"

add() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

# missing WHAT: a suite that should run and cannot counts one failure.
missing() { echo "run-tests: $1: counted as failed"; add 0 1; }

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
# A passed test's whole output is kept: the skips of a program that a test wraps are read from it.
ctest --test-dir "$build" "${elsewhere[@]}" -j "$(nproc)" --output-on-failure --timeout 900 --no-tests=error \
  --test-output-size-passed 1048576 --output-junit "$logs/ctest.xml"
report ctest "$logs/ctest.xml" $?

if [ -n "${2:-}" ]; then
  echo "== C++ tests in the Debug build (ctest)"
  ctest --test-dir "$(realpath "$2")" "${elsewhere[@]}" -j "$(nproc)" --output-on-failure --timeout 900 --no-tests=error \
    --test-output-size-passed 1048576 --output-junit "$logs/ctest-debug.xml"
  report ctest "$logs/ctest-debug.xml" $?
fi

echo "== UI tests (vitest)"
if [ -n "$no_node" ]; then
  missing "$no_node"
elif [ -f ui/package.json ]; then
  (cd ui && npx --no vitest run --reporter=default --reporter=json --outputFile="$logs/vitest.json")
  report vitest "$logs/vitest.json" $?
else
  missing "no ui/package.json"
fi

# The UI's type check has no single tests: one step, 1 passed or 1 failed.
echo "== UI type check (svelte-check)"
if [ -n "$no_node" ]; then
  missing "$no_node"
elif [ -f ui/package.json ]; then
  if (cd ui && npm run check --silent); then add 1 0; else add 0 1; fi
else
  missing "no ui/package.json"
fi

echo "== Browser tests"
if [ -n "$no_node" ]; then
  missing "$no_node"
elif [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh "$build/src/tavilorne-test-bridge" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$logs/e2e.tap"
  report node "$logs/e2e.tap" $?
else
  missing "tests/e2e/run.sh is missing or cannot be executed"
fi

fuzz_seconds=${TAVILORNE_FUZZ_SECONDS:-30}
found=0
for folder in engines/*/fuzz tests/*/fuzz; do
  [ -d "$folder" ] || continue
  found=$((found + 1))
  engine=$(basename "$(dirname "$folder")")
  echo "== Fuzzing ($engine, ${fuzz_seconds}s a target)"
  if scripts/fuzz.sh "$folder" "$fuzz_seconds" "$build/fuzz-$engine"; then
    add 1 0
  else
    add 0 1
  fi
done
[ "$found" -gt 0 ] || missing "no folder of fuzz targets found"

refused=$(wc -l <"$logs/refused")
if [ "$refused" -gt 0 ]; then
  echo "== $refused skipped without a facility that $allowed holds:"
  sed 's/^/  /' "$logs/refused"
fi
rm -rf "$logs"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$refused" -eq 0 ]
