#!/bin/sh
# The README's picture of an interlaced photograph arriving over a 14400 bit/s line: LORIMEX's
# window under an X server of its own (Xvfb), screenshotted every half second while the picture
# arrives, the shots made into one animated GIF.
#
#   tools/make_arrival_strip.sh LORIMEX GIFGEN OUT.gif [BAUD]
#
# LORIMEX and GIFGEN are the built lorimex and lorimex-gifgen. Needs Xvfb, xdotool and ImageMagick
# (Debian: xvfb xdotool imagemagick), which neither the build nor the tests need.
set -eu
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
gifgen=$(absolute "$2")
out=$(absolute "$3")
baud=${4:-14400}
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_arrival_strip.sh: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
viewer=
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$gifgen" photo 320 200 --interlaced "$work/picture.gif" >/dev/null
size=$(wc -c <"$work/picture.gif")
# Ten bits a byte; two shots a second, and a second more for the end.
shots=$((size * 10 * 2 / baud + 3))

# 800 x 600: mode 0 at 4:3 with a whole vertical factor is a window of 533 x 400.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.05; done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# Without a terminal (setsid): the mode comes from the pipe, and only the window's key ends the
# wait.
(cd "$work" && printf '0\n' | env LORIMEX_DISPLAY=window LORIMEX_BAUD="$baud" setsid -w \
  "$lorimex" picture.gif >/dev/null 2>"$work/err.txt") &
viewer=$!
window=
while [ -z "$window" ]; do
  kill -0 "$viewer" 2>/dev/null || { cat "$work/err.txt" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --name '^LORIMEX - picture.gif$' 2>/dev/null | tail -n 1) ||
    true
  sleep 0.05
done

i=0
while [ "$i" -lt "$shots" ]; do
  import -window "$window" "$work/shot-$(printf '%03d' "$i").png"
  i=$((i + 1))
  sleep 0.5
done
xdotool key --window "$window" space 2>/dev/null || true
wait "$viewer" || true
viewer=

# Nearest neighbour down to 320 x 240, the last frame held. In colour from the first frame on: the
# all-black first shot would otherwise make the whole animation grey.
convert -delay 50 "$work"/shot-*.png -colorspace sRGB -type TrueColor -sample 320x240 \( +clone -set delay 300 \) +swap +delete \
  -layers Optimize -loop 0 "$out"
echo "$out: $(wc -c <"$out") bytes, $shots frames"
