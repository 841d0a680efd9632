#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: Debian packages that are missing,
# a Node that the UI's tool chain supports when the system's is older (scripts/node-path.sh), then
# the npm packages of the UI, the browser tests and the test peers.  Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev libgtest-dev libgmock-dev clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev libboost1.81-dev libssl-dev libcurl4-openssl-dev
  libbrotli-dev libsecret-1-dev libpulse-dev libegl-dev
  xvfb xauth x11-utils xdotool imagemagick dbus gnome-keyring libsecret-tools at-spi2-core python3-gi gir1.2-atspi-2.0
  pulseaudio pulseaudio-utils sox tshark ninja-build chromium python3 python3-aiosmtpd openssl locales iproute2 util-linux
  dpkg-dev librsvg2-bin lintian ca-certificates
  sway wtype grim libwayland-dev libwayland-bin wayland-protocols
  pipewire pipewire-bin pipewire-pulse wireplumber libspa-0.2-modules libpipewire-0.3-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# shellcheck source=node-path.sh
. scripts/node-path.sh
tavilorne_node_path
echo "deps: Node $(node --version) at $(command -v node)"

# npm folders: install exactly what the lock file says, and only when it changed since the last run.
for folder in ui tests/e2e tests/peers/*/; do
  folder=${folder%/}
  [ -f "$folder/package-lock.json" ] || continue
  stamp="$folder/node_modules/.tavilorne-lock"
  if [ -f "$stamp" ] && cmp -s "$folder/package-lock.json" "$stamp"; then continue; fi
  echo "deps: npm ci in $folder"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$folder/package-lock.json" "$stamp"
done
