#!/bin/sh
# The terminal display in a real xterm drawing sixels (as a VT340 with 256 colour registers),
# under an X server of the test's own (Xvfb), the mode typed as a person types it, the picture
# read back from the X server and compared with the snapshot of the same run.
#
#   xterm_test.sh LORIMEX SCREEN_CHECK SLOW_RELAY CASE
#
# SCREEN_CHECK is sixel_screen_check.py, SLOW_RELAY slow_relay.py.
#
# CASE is one of:
#   small      80 x 24 cells, LORIMEX_TERMINAL=sixels: the picture within the cells
#   large      200 x 60 cells, 1204 pixels wide, more than the 1000 x 1000 pixels xterm keeps of a
#              sixel image: the picture within that limit, not dropped
#   detected   80 x 24 again, nothing set: lorimex asks the terminal and finds sixels
#   slow-key   a 1024x768 picture through a relay of 100 KB/s, a key typed 0.5 s into the stream:
#              the program ends within 0.5 s of the key, the sixel image cut short and closed
#              before the screen is given back
#   arriving   80 x 24, the picture arriving at 38400 bit/s (about 3.7 s): part-way its top rows
#              are those of the end and its bottom rows still black, sixel bands placed where the
#              whole picture goes; at the end every pixel as in the other cases
#
# Each case but slow-key checks every pixel of the picture (colour exact as xterm shows the percent
# it was sent in, at most one level from the snapshot's), black all around it, then a key ends
# the program with status 0, its standard error empty.
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
check=$(absolute "$2")
relay=$(absolute "$3")
case=$4

for tool in Xvfb xprop xterm xdotool xwd convert python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t lorimex-xterm.XXXXXX)
xvfb=
terminal=
step="starting"
failed=
# shellcheck source=script_support.sh
. "$(dirname "$0")/script_support.sh"
# shellcheck source=pixel_terminal.sh
. "$(dirname "$0")/pixel_terminal.sh"
check_args="2 1000"
shot() { xwd -root -silent | convert xwd:- -depth 8 "$1"; }
trap finish EXIT
# shellcheck source=x_server.sh
. "$(dirname "$0")/x_server.sh"
trap 'exit 1' INT TERM HUP

diagnose() {
  said "lorimex's standard error" "$work/err.txt"
  said "the last comparison" "$work/check.txt"
  said "the relay's times" "$work/relay.times"
  said "xterm said" "$work/xterm.txt"
  x_server_said
}

cells="80x24"
mode=0
setting="LORIMEX_TERMINAL=sixels"
case $case in
  small) ;;
  large) cells="200x60" ;;
  detected) setting= ;;
  slow-key) mode=4 ;;
  arriving) setting="$setting LORIMEX_BAUD=38400" ;;
  *) fail "no such case" ;;
esac
samples=$(cd "$(dirname "$0")/../../../samples" && pwd)
case $case in
  slow-key) picture=$samples/photo-1024x768.gif ;;
  *) picture=$samples/photo-320x200.gif ;;
esac

headless_screen

start_x_server 1280x1024x24

wrapper=
[ "$case" = slow-key ] && wrapper="python3 $relay 100000 relay"
# shellcheck disable=SC2086 # the wrapper is words
write_run_script "$setting" $wrapper
step="starting xterm"
# decTerminalID makes xterm a VT340, which draws sixels; 256 registers hold the whole DAC; the
# limit is xterm's default, said here so that the test does not hang on a changed default.
xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
  -xrm 'XTerm*maxGraphicSize: 1000x1000' -xrm 'XTerm*internalBorder: 2' \
  -bw 0 -geometry "$cells+0+0" -e sh "$work/run.sh" 2>"$work/xterm.txt" &
terminal=$!
wait_for "the terminal's size" test -s "$work/size.txt"
read_terminal_size 2
type_mode

if [ "$case" = slow-key ]; then
  sleep 0.5
  xdotool type x
  wait_for "the program to end" test -s "$work/status.txt"
  [ "$(cat "$work/status.txt")" = 0 ] || fail "exit status $(cat "$work/status.txt")"
  # From the last key passed on (before it: the mode, its Enter, the terminal's answers) to the
  # program's end.
  took=$(awk '/^key/ { k = $2 } /^exit/ { e = $2 } END { printf "%d", (e - k) * 1000 }' \
    "$work/relay.times")
  echo "ended ${took} ms after the key"
  [ "$took" -lt 500 ] || fail "the program ended $took ms after the key"
  # The stream was cut: less than the whole picture went out, and what did is closed.
  python3 - "$work/relay.out" <<'PY' || fail "the terminal was not left clean"
import sys
out = open(sys.argv[1], "rb").read()
leave = out.rfind(b"\x1b[?1049l")
start = out.rfind(b"\x1bP", 0, leave)
assert leave > 0 and start > 0, "no sixel image, or the screen was not given back"
end = out.find(b"\x1b\\", start)
assert 0 < end < leave, "the sixel image was not closed before the screen was given back"
assert len(out) < 200000, "the whole picture went out: the key did not cut it short"
print("%d bytes written; the last image closed at %d, the screen given back at %d" %
      (len(out), end, leave))
PY
  [ -s "$work/err.txt" ] && fail "standard error: $(cat "$work/err.txt")"
  echo "ok ($case)"
  exit 0
fi

[ "$case" = arriving ] && catch_arriving 38400
exact_then_key
