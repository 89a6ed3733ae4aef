#!/bin/sh
# Makes the benchmark's photographs and drawings: real pictures scaled and quantised to 256
# colours, plain and interlaced, named kind-WxH-order.gif, in DIR.
#
#   bench/make_pictures.sh DIR [PHOTO]
#
# PHOTO is any picture ImageMagick reads; by default the first of a few photographs that Debian's
# mate-backgrounds package installs. The drawing is ImageMagick's own built-in logo. Our generator's
# pictures are far more regular than a photograph (an LZW string of a real photo is short, and
# nearly every code is a literal or a two-pixel string), so they would flatter a decoder.
# Needs ImageMagick (`convert`); the benchmark reads DIR through LORIMEX_BENCH_PICTURES.
set -eu
dir=${1:?usage: make_pictures.sh DIR [PHOTO]}
photo=${2:-}
if [ -z "$photo" ]; then
  for candidate in /usr/share/backgrounds/mate/nature/Garden.jpg \
      /usr/share/backgrounds/mate/nature/LadyBird.jpg /usr/share/backgrounds/mate/nature/Wood.jpg; do
    if [ -r "$candidate" ]; then photo=$candidate; break; fi
  done
fi
[ -n "$photo" ] || { echo "make_pictures.sh: no photograph: install mate-backgrounds or name one" >&2; exit 1; }
command -v convert >/dev/null 2>&1 || { echo "make_pictures.sh: ImageMagick's convert is not installed" >&2; exit 1; }

mkdir -p "$dir"
for size in 320x200 640x480 1024x768 4000x3000; do
  for kind in photo drawing; do
    if [ "$kind" = photo ]; then source=$photo; else source=logo:; fi
    # The exact size (!) even where the aspect differs: the cases are named by size. -colors
    # quantises with ImageMagick's default dither, as a photograph saved as a GIF usually is.
    convert "$source" -resize "$size!" -colors 256 "$dir/$kind-$size-plain.gif"
    convert "$dir/$kind-$size-plain.gif" -interlace GIF "$dir/$kind-$size-interlaced.gif"
  done
done
echo "pictures in $dir"
