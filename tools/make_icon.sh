#!/usr/bin/env bash
# Draws the application icon (256 x 256 RGBA PNG) and wraps it in a one-entry ICO container.
# Developer tool: the result, assets/vornicon.ico, is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
png=$(mktemp --suffix=.png)
trap 'rm -f "$png"' EXIT
convert -size 256x256 xc:none \
  -fill '#F06B81' -draw 'roundrectangle 8,8 247,247 56,56' \
  -fill '#FFFFFF' -draw 'circle 128,120 128,52' \
  -fill '#F06B81' -draw 'circle 128,120 128,84' \
  -stroke '#FFFFFF' -strokewidth 30 -draw 'line 150,146 196,206' \
  -define png:color-type=6 PNG32:"$png"
size=$(stat -c %s "$png")
{
  # ICONDIR: reserved 0, type 1, count 1; ICONDIRENTRY: 0,0 = 256x256, 0 colours, 1 plane, 32 bpp
  printf '\x00\x00\x01\x00\x01\x00'
  printf '\x00\x00\x00\x00\x01\x00\x20\x00'
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((size & 255)) $(((size >> 8) & 255)) $(((size >> 16) & 255)) $(((size >> 24) & 255)))"
  printf '\x16\x00\x00\x00'
  cat "$png"
} > assets/vornicon.ico
echo "assets/vornicon.ico: $((size + 22)) bytes"
