#!/usr/bin/env bash
# Starts Kestrune from a build folder's bin/. The desktop window backend is not part of this build
# yet, so the stand-in sidecar serves the front end and the address to open is printed.
set -euo pipefail
bin_dir=${1:?usage: run.sh <bin-dir>}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(od -An -tx8 -N8 /dev/urandom | tr -d ' \n')

echo "Kestrune is starting. Open this address in a browser:"
echo "  http://127.0.0.1:${port}/?_dt=${token}"
echo "(Ctrl+C stops it.)"
exec "${bin_dir}/kestrune-server" --port "$port" --internal-token "$token"
