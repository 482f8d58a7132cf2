#!/usr/bin/env bash
# Makes every picture in this folder from icon.svg. The results are committed, so the build needs
# none of these tools; run this after changing the SVG. The output is the same on every run.
#   icon.png          512 x 512, the bundle's picture
#   icon.ico          16 to 256 pixels
#   icon.icns         16 to 512 pixels
#   tray-icon.rgba    512 x 512 raw RGBA (1,048,576 bytes), the tray's picture
#   window-icon.rgba  16 x 16 raw RGBA (1,024 bytes), the default window icon
set -euo pipefail
cd "$(dirname "$0")"

for tool in rsvg-convert convert png2icns; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --format png icon.svg > "$work/raw-$size.png"
  # No time stamps or other text chunks, so the bytes depend on the picture only.
  convert "$work/raw-$size.png" -strip -define png:exclude-chunks=date,time,text,zTXt,tEXt,iTXt \
    "PNG32:$work/icon-$size.png"
done

cp "$work/icon-512.png" icon.png
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-64.png" \
  "$work/icon-128.png" "$work/icon-256.png" icon.ico
png2icns icon.icns "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-128.png" \
  "$work/icon-256.png" "$work/icon-512.png" > /dev/null
convert "$work/icon-512.png" -depth 8 RGBA:tray-icon.rgba
convert "$work/icon-16.png" -depth 8 RGBA:window-icon.rgba

for picture in tray-icon.rgba:1048576 window-icon.rgba:1024; do
  file=${picture%%:*}
  expected=${picture##*:}
  actual=$(stat -c %s "$file")
  [[ "$actual" == "$expected" ]] || { echo "$file has $actual bytes, not $expected" >&2; exit 1; }
done
echo "icons: made icon.png, icon.ico, icon.icns, tray-icon.rgba and window-icon.rgba"
