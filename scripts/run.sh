#!/usr/bin/env bash
# Starts Kestrune from a build folder's bin/. On a desktop the application opens its window; with no
# display the stand-in sidecar serves the front end and the address to open in a browser is printed.
set -euo pipefail
bin_dir=${1:?usage: run.sh <bin-dir>}
here=$(cd "$(dirname "$0")/.." && pwd)

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && ldd "$bin_dir/kestrune" | grep -q webkit2gtk; then
  # Registers the kestrune: link scheme, so sign-in links from the browser come back to the app.
  bash "$here/src/shell/gtk/install-desktop-entry.sh" "$(realpath "$bin_dir/kestrune")" "$here/icons/icon.png" || true
  exec "$bin_dir/kestrune"
fi

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(od -An -tx8 -N8 /dev/urandom | tr -d ' \n')

echo "Kestrune is starting. Open this address in a browser:"
echo "  http://127.0.0.1:${port}/?_dt=${token}"
echo "(Ctrl+C stops it.)"
exec "${bin_dir}/kestrune-server" --port "$port" --internal-token "$token"
