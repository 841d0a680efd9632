#!/usr/bin/env bash
# Browser tests of the user interface: ./run.sh <path of tavilorne-test-bridge> [node --test options]
# Exits non-zero when a test fails. Needs Debian's chromium (CHROMIUM overrides its path).
set -euo pipefail

exe=$(realpath "${1:?usage: run.sh <path of tavilorne-test-bridge>}")
here=$(cd "$(dirname "$0")" && pwd)
ui="$here/../../ui"

if [[ ! -x "$exe" ]]; then
  echo "run.sh: no test bridge executable at $exe" >&2
  exit 2
fi
if [[ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]]; then
  echo "run.sh: chromium not found (apt-get install chromium)" >&2
  exit 2
fi
[[ -d "$here/node_modules/playwright-core" ]] || npm ci --prefix "$here" --no-audit --no-fund --silent
[[ -d "$ui/node_modules/vite" ]] || npm ci --prefix "$ui" --no-audit --no-fund --silent

cd "$here"
TAVILORNE_TEST_BRIDGE=$exe exec node --test --test-concurrency=1 "${@:2}" ./*.test.mjs
