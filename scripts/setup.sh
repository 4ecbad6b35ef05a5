#!/usr/bin/env bash
# Installs everything the project builds and tests with, on a Debian 12 machine.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Debian 12 packages.
APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev libgoogle-perftools-dev
  libssl-dev openssl zlib1g-dev nlohmann-json3-dev libcpp-httplib-dev
  libglib2.0-dev libasio-dev libboost-dev libboost-system-dev
  libxml2-utils python3
  libsecret-1-dev gnome-keyring dbus locales
  clang libclang-rt-14-dev clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-dejavu-core
  xvfb xauth xdotool xclip imagemagick librsvg2-bin
)
# The OPC UA stack comes from Debian 13, pinned low so nothing else is taken from it.
TRIXIE_PACKAGES=(libopen62541-1.4-dev libopen62541-1.4-tools)

missing=()
for p in "${APT_PACKAGES[@]}" "${TRIXIE_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

add_trixie_source() {
  local list=/etc/apt/sources.list.d/xq-trixie.sources
  [ -f "$list" ] && return 0
  # Reuse the Debian mirror the machine already uses; never name a host here.
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '/^deb / && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "setup: cannot find the Debian mirror in the apt sources" >&2
    exit 1
  fi
  $SUDO tee "$list" >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO tee /etc/apt/preferences.d/xq-trixie >/dev/null <<PIN
Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  add_trixie_source
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${APT_PACKAGES[@]}"
  $SUDO apt-get install -y -qq --no-install-recommends -t trixie "${TRIXIE_PACKAGES[@]}"
fi

# A comma-decimal locale, so tests can show that written numbers do not follow the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Node.js runs the independent test peers (node-opcua, the MCP TypeScript SDK) and builds the
# web frontend. Machines of this kind come with it; a bare Debian 12 takes Debian's.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm packages by name, pinned in each folder's package.json and package-lock.json.
for dir in test-peers frontend; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.xq-installed"
  if [ ! -f "$stamp" ] || [ "$dir/package.json" -nt "$stamp" ] || \
     { [ -f "$dir/package-lock.json" ] && [ "$dir/package-lock.json" -nt "$stamp" ]; }; then
    echo "setup: npm packages in $dir"
    if [ -f "$dir/package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    else
      (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
    fi
    touch "$stamp"
  fi
done
