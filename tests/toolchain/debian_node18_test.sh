#!/usr/bin/env bash
# A Debian 12 whose only Node is Debian's own 18 (too old for the UI's tool chain), stood up in a
# private mount namespace without installing anything: Debian's nodejs and the libraries it loads
# from /usr/share/nodejs, unpacked from their packages, first on PATH, with npm 9.2.0 (the npm that
# Debian 12 ships, from the npm registry).  From an empty cache the scripts must bring the pinned
# Node, and with it the UI must build and its tests pass.
# Usage: debian_node18_test.sh SOURCE_DIR WORK_DIR   (WORK_DIR keeps the downloads between runs)
set -euo pipefail
source=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
fail() { echo "debian_node18_test: $*" >&2; exit 1; }

# The npm that Debian 12 packages, pinned by the registry's integrity.
NPM_VERSION=9.2.0
NPM_INTEGRITY="sha512-oypVdaWGHDuV79RXLvp+B9gh6gDyAmoHKrQ0/JBYTWWx5D8/+AAxFdZC84fSIiyDdyW4qfrSyYGKhekxDOaMXQ=="

# nodejs_18 [APT_OPTIONS...]: the version of Debian's nodejs 18 in apt's package lists, if any.
nodejs_18() {
  apt-cache "$@" madison nodejs | awk -F'|' '{ gsub(/ /, "", $2) } $2 ~ /^18\./ { print $2; exit }'
}

if [ -z "${TAVILORNE_DEBIAN_ROOT:-}" ]; then
  debs=$work/debs
  mkdir -p "$debs"
  if ! ls "$debs"/nodejs_18.*.deb >/dev/null 2>&1; then
    apt=()
    extra=()
    version=$(nodejs_18)
    if [ -z "$version" ]; then
      # A later release (Debian 13) has no nodejs 18: Debian 12's package lists, from the mirror the
      # system uses, go into an apt state of this test's own, and so does the ICU that Debian 12's
      # Node was built with; the system's apt is left as it was.
      mirror=$(apt-get indextargets --format '$(REPO_URI) $(SUITE)' 'Identifier: Packages' |
        awk '$2 !~ /-(security|updates|backports)$/ { print $1; exit }')
      [ -n "$mirror" ] || fail "the system's apt names no Debian mirror"
      state=$work/apt
      mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
      # An empty package status too: otherwise apt takes the versions this system has installed
      # (its own nodejs's libraries) for the ones to download, and Debian 12 has none of them.
      : >"$state/status"
      echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror%/} bookworm main" \
        >"$state/sources.list"
      apt=(-o "Dir::Etc::SourceList=$state/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache")
      apt-get "${apt[@]}" update -q >"$work/apt-update.log" 2>&1 ||
        fail "cannot read Debian 12's package lists: $(tail -n 3 "$work/apt-update.log")"
      version=$(nodejs_18 "${apt[@]}")
      extra=(libicu72)
    fi
    [ -n "$version" ] || fail "Debian's nodejs 18 is not in the package lists (apt-get update)"
    (cd "$debs" && apt-get "${apt[@]}" download -q "nodejs=$version" "libnode108=$version" \
      node-acorn node-cjs-module-lexer node-undici "${extra[@]}") || fail "cannot download Debian's nodejs $version"
  fi
  rm -rf "$work/root"
  for deb in "$debs"/*.deb; do dpkg -x "$deb" "$work/root"; done

  if [ ! -x "$work/npm/bin/npm-cli.js" ]; then
    rm -rf "$work/npm" "$work/npm-pack"
    mkdir -p "$work/npm" "$work/npm-pack"
    tarball=$(cd "$work/npm-pack" && npm pack "npm@$NPM_VERSION" --silent)
    actual="sha512-$(openssl dgst -sha512 -binary "$work/npm-pack/$tarball" | base64 -w 0)"
    [ "$actual" = "$NPM_INTEGRITY" ] || fail "npm@$NPM_VERSION has integrity $actual, not the pinned one"
    tar -xzf "$work/npm-pack/$tarball" -C "$work/npm" --strip-components=1 --no-same-owner
    rm -rf "$work/npm-pack"
  fi
  mkdir -p "$work/bin"
  ln -sfn ../npm/bin/npm-cli.js "$work/bin/npm"
  ln -sfn ../npm/bin/npx-cli.js "$work/bin/npx"

  if [ "$(id -u)" -eq 0 ]; then flags=-m; else flags=-rm; fi
  TAVILORNE_DEBIAN_ROOT=$work/root exec unshare $flags "$0" "$@"
fi

# Inside the namespace: Debian's Node finds its libraries where its package would have put them.
mount -t overlay overlay -o "lowerdir=$TAVILORNE_DEBIAN_ROOT/usr/share:/usr/share" /usr/share
library=$(dirname "$(find "$TAVILORNE_DEBIAN_ROOT/usr/lib" -name 'libnode.so.*' | head -n 1)")
export LD_LIBRARY_PATH=$library${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export PATH=$work/bin:$TAVILORNE_DEBIAN_ROOT/usr/bin:$PATH
export TAVILORNE_NODE_CACHE=$work/cache
rm -rf "$TAVILORNE_NODE_CACHE" "$work/dist"

[[ $(node --version) == v18.* ]] || fail "the Node first on PATH is $(node --version), not Debian's 18"
[ "$(npm --version)" = "$NPM_VERSION" ] || fail "the npm first on PATH is $(npm --version)"
# shellcheck source=../../scripts/node-path.sh
. "$source/scripts/node-path.sh"
with_node=$source/scripts/with-node.sh
chosen=$("$with_node" node --version)
[ "$chosen" = "v$tavilorne_node_version" ] || fail "the scripts chose Node $chosen, not v$tavilorne_node_version"
[ "$("$with_node" npm --version)" = "$NPM_VERSION" ] || fail "npm is not the one on PATH"

cd "$source/ui"
"$with_node" npm run build --silent -- --outDir "$work/dist" --emptyOutDir
[ -s "$work/dist/index.html" ] || fail "the UI build left no index.html"
"$with_node" npx --no vitest run src/bridge/transport.test.ts
echo "debian_node18_test: Debian's Node $(node --version) on PATH; the UI built and tested with $chosen"
