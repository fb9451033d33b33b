#!/usr/bin/env bash
# Redraws icon.png, the helper's tray icon: a touchpad (a rounded rectangle) with a finger's
# touch (a dot), white on a blue tile so that it reads on light and dark panels alike. Drawn at
# 64 x 64 pixels; the tray scales it down. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 64x64 xc:none \
  -fill '#2F6FDE' -stroke none -draw "roundrectangle 2,2 61,61 12,12" \
  -fill none -stroke white -strokewidth 5 -draw "roundrectangle 11,16 52,47 6,6" \
  -fill white -stroke none -draw "circle 32,32 32,39" \
  -strip icon.png
