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
cleanup() {
  status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -z "$failed" ]; then
    echo "FAIL ($case): stopped with status $status while $step" >&2
    diagnose
  fi
  if [ -n "$terminal" ]; then kill "$terminal" 2>/dev/null || true; wait "$terminal" 2>/dev/null || true; fi
  stop_x_server
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=x_server.sh
. "$(dirname "$0")/x_server.sh"
trap 'exit 1' INT TERM HUP

diagnose() {
  [ -s "$work/err.txt" ] && { echo "--- lorimex's standard error:" >&2; cat "$work/err.txt" >&2; }
  [ -s "$work/check.txt" ] && { echo "--- the last comparison:" >&2; cat "$work/check.txt" >&2; }
  [ -s "$work/kitty.txt" ] && { echo "--- kitty said:" >&2; tail -n 20 "$work/kitty.txt" >&2; }
  [ -s "$work/xvfb.txt" ] && { echo "--- the X server said:" >&2; grep -v 'already running\|CreateListener' "$work/xvfb.txt" >&2; }
  return 0
}

# shellcheck source=script_support.sh
. "$(dirname "$0")/script_support.sh"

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

# The screen as the headless display leaves it: what kitty must show.
step="running the headless display"
printf '%s\n' "$mode" | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
  LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" "$picture" >/dev/null
convert "$work/expected.png" -depth 8 "$work/expected.ppm"

start_x_server 1920x1200x24

# What runs in kitty: the terminal's size as the program sees it, then lorimex, its status kept,
# then a shell that waits to be ended.
cat >"$work/run.sh" <<SCRIPT
cd '$work'
python3 -c 'import fcntl, struct, sys, termios
r, c, x, y = struct.unpack("HHHH", fcntl.ioctl(1, termios.TIOCGWINSZ, b"\\0" * 8))
open("size.txt", "w").write("%d %d %d %d\\n" % (c, r, x, y))'
env LORIMEX_DISPLAY=terminal $setting LORIMEX_SNAPSHOT=shown.png '$lorimex' '$picture' 2>err.txt
echo \$? >status.txt
exec sleep 600
SCRIPT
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
read -r columns rows width_px height_px <"$work/size.txt"
cell_w=$((width_px / columns))
cell_h=$((height_px / rows))
find_window() {
  window=$(xdotool search --pid "$terminal" 2>/dev/null | tail -n 1) || true
  [ -n "$window" ]
}
wait_for "kitty's window" find_window
shot() { xwd -id "$window" -silent | convert xwd:- -crop "${width_px}x${height_px}+0+0" +repage -strip -depth 8 "$1"; }

# With no window manager the keyboard goes to the window under the pointer.
xdotool mousemove 20 20
sleep 0.5
xdotool type "$mode"
xdotool key Return
started=$(date +%s%N)

if [ "$case" = arriving ]; then
  # The picture's own rectangle, at less than half the line's time (the colour table alone is the
  # first 800 bytes), and again once the line has carried the whole file.
  box=$(python3 "$check" --box "$work/expected.ppm" "$columns" "$rows" "$cell_w" "$cell_h" 0 0 kitty)
  line_ms=$(($(wc -c <"$picture") * 10 * 1000 / 38400))
  picture_at() {
    left=$((line_ms * $1 / 100 - ($(date +%s%N) - started) / 1000000))
    [ "$left" -gt 0 ] && sleep "$(echo "$left" | awk '{ printf "%.3f", $1 / 1000 }')"
    shot "$work/$2.whole.ppm"
    convert "$work/$2.whole.ppm" -crop "$box" +repage -strip "$work/$2.ppm"
  }
  step="catching the picture part-way"
  picture_at 45 partial
  [ -s "$work/status.txt" ] && fail "the program ended before the picture had arrived"
  picture_at 140 final
  python3 "$(dirname "$0")/arrival_check.py" ppm "$work/partial.ppm" "$work/final.ppm" \
    >"$work/check.txt" || fail "the picture was not caught arriving: $(cat "$work/check.txt")"
  cat "$work/check.txt"
fi

shot_matches() {
  shot "$work/shot.ppm" &&
    python3 "$check" "$work/shot.ppm" "$work/expected.ppm" "$columns" "$rows" "$cell_w" \
      "$cell_h" 0 0 kitty >"$work/check.txt" 2>&1
}
wait_for "the picture, exact" shot_matches
cat "$work/check.txt"
[ -s "$work/status.txt" ] && fail "the program did not wait for a key"
xdotool type x
wait_for "the program to end" test -s "$work/status.txt"
[ "$(cat "$work/status.txt")" = 0 ] || fail "exit status $(cat "$work/status.txt")"
cmp -s "$work/expected.png" "$work/shown.png" || fail "the snapshot differs from the headless one"
[ -s "$work/err.txt" ] && fail "standard error: $(cat "$work/err.txt")"
echo "ok ($case)"
