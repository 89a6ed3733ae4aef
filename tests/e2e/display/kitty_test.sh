#!/bin/sh
# The terminal display in a real kitty drawing its own images, under an X server of the test's own
# (Xvfb), the mode typed as a person types it, the window read back from the X server and compared
# with the snapshot of the same run. kitty draws with OpenGL: where it cannot start on the X
# server, the test is skipped.
#
#   kitty_test.sh LORIMEX SCREEN_CHECK CASE
#
# SCREEN_CHECK is sixel_screen_check.py.
#
# CASE is one of:
#   detected   80 x 24 cells, nothing set: lorimex finds kitty's graphics and shows mode 0
#   large      mode 4 (1024 x 768), 160 x 50 cells: a PNG sent in many pieces
#   arriving   80 x 24, the picture arriving at 38400 bit/s (about 3.7 s): part-way its top rows
#              are those of the end and its bottom rows still black; at the end every pixel exact
#
# Each case checks every pixel of the picture (the snapshot's colour exactly: kitty shows the PNG
# as sent), black all around it, then a key ends the program with status 0, its standard error
# empty, and the snapshot the same as the headless display's.
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
check=$(absolute "$2")
case=$3

for tool in Xvfb xprop kitty xdotool xwd convert python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t lorimex-kitty.XXXXXX)
xvfb=
terminal=
step="starting"
failed=
# shellcheck source=script_support.sh
. "$(dirname "$0")/script_support.sh"
# shellcheck source=pixel_terminal.sh
. "$(dirname "$0")/pixel_terminal.sh"
check_args="0 0 kitty"
trap finish EXIT
# shellcheck source=x_server.sh
. "$(dirname "$0")/x_server.sh"
trap 'exit 1' INT TERM HUP

diagnose() {
  said "lorimex's standard error" "$work/err.txt"
  said "the last comparison" "$work/check.txt"
  said "kitty said" "$work/kitty.txt"
  x_server_said
}

cells="80 24"
mode=0
setting=
samples=$(cd "$(dirname "$0")/../../../samples" && pwd)
picture=$samples/photo-320x200.gif
case $case in
  detected) ;;
  large) cells="160 50" mode=4 picture=$samples/photo-1024x768.gif ;;
  arriving) setting="LORIMEX_BAUD=38400" ;;
  *) fail "no such case" ;;
esac
set -- $cells
columns_wanted=$1
rows_wanted=$2

headless_screen

start_x_server 1920x1200x24

write_run_script "$setting"
step="starting kitty"
# No configuration but this: the cells from the window's top left corner, no padding, a black
# background, no cursor blinking or bell that could change a shot.
env -i PATH="$PATH" HOME="$work" DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 \
  kitty --config NONE -o linux_display_server=x11 -o placement_strategy=top-left \
  -o window_padding_width=0 -o font_size=10 -o remember_window_size=no \
  -o initial_window_width="${columns_wanted}c" -o initial_window_height="${rows_wanted}c" \
  -o background='#000000' -o cursor_blink_interval=0 -o enable_audio_bell=no \
  -o update_check_interval=0 sh "$work/run.sh" >"$work/kitty.txt" 2>&1 &
terminal=$!
deadline=$(($(date +%s) + 60))
until [ -s "$work/size.txt" ]; do
  if ! kill -0 "$terminal" 2>/dev/null; then
    echo "SKIP: kitty does not start on this X server"
    tail -n 5 "$work/kitty.txt"
    exit 77
  fi
  [ "$(date +%s)" -lt "$deadline" ] || fail "timed out waiting for kitty"
  sleep 0.1
done
read_terminal_size 0
find_window() {
  window=$(xdotool search --pid "$terminal" 2>/dev/null | tail -n 1) || true
  [ -n "$window" ]
}
wait_for "kitty's window" find_window
shot() {
  xwd -id "$window" -silent |
    convert xwd:- -crop "${width_px}x${height_px}+0+0" +repage -strip -depth 8 "$1"
}
type_mode

[ "$case" = arriving ] && catch_arriving 38400
exact_then_key
