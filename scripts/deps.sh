#!/usr/bin/env bash
# Installs what is missing on Debian 12 (bookworm) or Debian 13 (trixie), told apart by
# /etc/os-release: the Debian packages, a Node that the UI's tool chain supports when the system's
# is older (scripts/node-path.sh), then the npm packages.  Safe to run again.
#   scripts/deps.sh          what building and running need (`make run`, `make package`)
#   scripts/deps.sh --test   and the test tool chain too (`make test`)
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=false
case ${1:-} in
  "") ;;
  --test) with_tests=true ;;
  *) echo "usage: scripts/deps.sh [--test]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_updated=false
apt_update() {
  if ! $apt_updated; then
    as_root apt-get update -q
    apt_updated=true
  fi
}

# The packages whose names differ between releases: the compiler runtime of the clang that the
# release installs (for the fuzz targets), and a Boost of 1.81 or later.
release_packages() {  # release_packages ID VERSION_ID
  case $1:$2 in
    debian:12) echo "clang_runtime=libclang-rt-14-dev boost=libboost1.81-dev" ;;
    debian:13) echo "clang_runtime=libclang-rt-19-dev boost=libboost1.83-dev" ;;
    *) return 1 ;;
  esac
}

# Elsewhere the same names are looked up in what apt offers.
probed_packages() {
  local clang_version boost
  clang_version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  boost=$(apt-cache pkgnames libboost1. 2>/dev/null | grep -E '^libboost1\.[0-9]+-dev$' | sort -V | tail -n 1)
  if [ -z "$clang_version" ] || [ -z "$boost" ]; then return 1; fi
  if [ "$(printf '%s\n' libboost1.81-dev "$boost" | sort -V | head -n 1)" != libboost1.81-dev ]; then return 1; fi
  echo "clang_runtime=libclang-rt-$clang_version-dev boost=$boost"
}

release_id=unknown release_version= release_name="an unknown system"
if [ -r /etc/os-release ]; then
  release_id=$(. /etc/os-release && echo "${ID:-unknown}")
  release_version=$(. /etc/os-release && echo "${VERSION_ID:-}")
  release_name=$(. /etc/os-release && echo "${PRETTY_NAME:-${ID:-an unknown system}}")
fi
if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps: this is $release_name, which has no apt; supported are Debian 12 (bookworm) and Debian 13" \
    "(trixie). Install the packages that scripts/deps.sh names by hand." >&2
  exit 1
fi
if ! names=$(release_packages "$release_id" "$release_version"); then
  echo "deps: this is $release_name; supported are Debian 12 (bookworm) and Debian 13 (trixie)." >&2
  echo "deps: trying the package names of Debian 13, with the clang runtime and the Boost (1.81 or" \
    "later) that apt offers here." >&2
  apt_update
  names=$(probed_packages) || {
    echo "deps: apt offers no clang with its runtime, or no Boost 1.81 or later, here" >&2
    exit 1
  }
fi
clang_runtime= boost=
for name in $names; do
  case $name in
    clang_runtime=*) clang_runtime=${name#*=} ;;
    boost=*) boost=${name#*=} ;;
  esac
done

# Building also configures the test programs (GoogleTest, the Wayland client of the window tests,
# the PipeWire environment's tone source); running starts a virtual display and a session bus
# where the machine has none (scripts/run.sh).
packages=(
  build-essential cmake pkg-config libgtest-dev libgmock-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev "$boost" libssl-dev libcurl4-openssl-dev
  libbrotli-dev libsecret-1-dev libpulse-dev libpipewire-0.3-dev libegl-dev libwayland-dev libwayland-bin
  wayland-protocols
  python3 openssl ca-certificates util-linux librsvg2-bin dpkg-dev
  xvfb xauth dbus
)
if $with_tests; then
  packages+=(
    clang "$clang_runtime" clang-format
    x11-utils xdotool imagemagick gnome-keyring libsecret-tools at-spi2-core python3-gi gir1.2-atspi-2.0
    pulseaudio pulseaudio-utils sox tshark ninja-build chromium python3-aiosmtpd locales iproute2 lintian
    sway wtype grim
    pipewire pipewire-bin pipewire-pulse wireplumber libspa-0.2-modules
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  apt_update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# shellcheck source=node-path.sh
. scripts/node-path.sh
tavilorne_node_path
echo "deps: Node $(node --version) at $(command -v node), npm $(npm --version) at $(command -v npm)"

# npm folders: install exactly what the lock file says, and only when it changed since the last run.
folders=(ui)
if $with_tests; then folders+=(tests/e2e tests/peers/*/); fi
for folder in "${folders[@]}"; do
  folder=${folder%/}
  [ -f "$folder/package-lock.json" ] || continue
  stamp="$folder/node_modules/.tavilorne-lock"
  if [ -f "$stamp" ] && cmp -s "$folder/package-lock.json" "$stamp"; then continue; fi
  echo "deps: npm ci in $folder"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$folder/package-lock.json" "$stamp"
done
