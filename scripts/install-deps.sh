#!/usr/bin/env bash
# Installs what building and testing Kestrune needs and is not yet on this machine:
# Debian packages with apt-get, the front end's npm packages with `npm ci`.
# Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake pkg-config ccache clang-format
  libboost-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev libbrotli-dev zlib1g-dev libre2-dev
  libcurl4-openssl-dev libarchive-dev minisign libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 chromium xvfb xauth
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev dbus-x11 xdotool imagemagick
  openssl librsvg2-bin icnsutils git sqlite3 openssh-server openssh-client
)

missing=()
for package in "${debian_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "[install] Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install: the front end's packages, and the
# agent CLIs at the versions the agents' tests run (never installed globally).
for folder in frontend tools/agent-clis; do
  [[ -f "$folder/package-lock.json" ]] || continue
  stamp="$folder/node_modules/.kestrune-lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$folder/package-lock.json" "$stamp"; then
    echo "[install] npm packages of $folder"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$folder/package-lock.json" "$stamp"
  fi
done
