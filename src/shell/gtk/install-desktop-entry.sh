#!/usr/bin/env bash
# Registers Kestrune with the desktop for the user: a .desktop entry that names the program and
# makes it the handler of kestrune: links, so the system hands such links to a (second) start.
# Usage: install-desktop-entry.sh <path to the kestrune executable> [icon file]
set -euo pipefail
executable=${1:?usage: install-desktop-entry.sh <kestrune executable> [icon file]}
icon=${2:-kestrune}
here=$(cd "$(dirname "$0")" && pwd)

[[ -x "$executable" ]] || { echo "not an executable: $executable" >&2; exit 1; }
executable=$(cd "$(dirname "$executable")" && pwd)/$(basename "$executable")
# The entry is named after the application identifier, as the desktop expects for a unique application.
entry_name=com.kestrune.desktop.desktop
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$applications"

# Exec keys quote arguments with double quotes, inside which ", `, $ and \ are escaped; a literal
# "%" is written "%%".
quoted=$(printf '%s' "$executable" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g')
escape_for_sed() { printf '%s' "$1" | sed -e 's/[\\&|]/\\&/g'; }
sed -e "s|@EXECUTABLE@|\"$(escape_for_sed "$quoted")\"|" -e "s|@ICON@|$(escape_for_sed "$icon")|" \
  "$here/kestrune.desktop.in" > "$applications/$entry_name"
echo "wrote $applications/$entry_name"

if command -v update-desktop-database > /dev/null; then update-desktop-database "$applications" || true; fi
if command -v xdg-mime > /dev/null; then xdg-mime default "$entry_name" x-scheme-handler/kestrune || true; fi
