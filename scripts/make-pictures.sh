#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws the status pictures with ImageMagick: the three files the program reads
# (pictures/stop.bmp, go.bmp, pause.bmp) and the built-in idle picture of the
# main window (src/ui/resources/idle.bmp, 256-colour palette). Each is 76 x 33
# pixels: a sign at the left and its word beside it, shapes edged in black.
# Run it from anywhere after changing a design; the results are committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
font=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf

# An octagon of radius 15 around (16,16), flat at the top like a stop sign.
octagon="polygon 10,2 22,2 30,10 30,22 22,30 10,30 2,22 2,10"

# Usage: draw <output> <bmp type> <sign colour> <sign drawing> <word> <word size> <word x>
draw() {
  local out=$1 type=$2 colour=$3 sign=$4 word=$5 size=$6 x=$7
  convert -size 76x33 xc:white \
    -fill "$colour" -stroke black -strokewidth 1 -draw "$sign" \
    -font "$font" -pointsize "$size" -fill "$colour" -stroke black -strokewidth 0.5 \
    -draw "text $x,23 '$word'" \
    "${@:8}" -type "$type" "BMP3:$out"
}

red='rgb(255,0,0)'
green='rgb(0,176,0)'
amber='rgb(255,176,0)'

mkdir -p "$root/pictures" "$root/src/ui/resources"
draw "$root/src/ui/resources/idle.bmp" Palette "$red" "$octagon" STOP 15 34 -colors 256
draw "$root/pictures/stop.bmp" TrueColor "$red" "$octagon" STOP 15 34
draw "$root/pictures/go.bmp" TrueColor "$green" "circle 16,16 16,2" GO 18 40
# Pause: an amber disc with the two bars of a pause sign, and a smaller word.
draw "$root/pictures/pause.bmp" TrueColor "$amber" "circle 14,16 14,3" PAUSE 13 30 \
  -fill black -stroke none -draw "rectangle 9,10 12,22" -draw "rectangle 16,10 19,22"
