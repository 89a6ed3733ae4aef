#!/bin/sh
# The window display under an X server of the test's own (Xvfb, on a display number it picks
# itself), with lorimex started from a shell in a tmux pane so that it has a terminal too, as a
# person's would be.
#
#   window_test.sh LORIMEX GIFGEN SCREENSHOT_CHECK WINDOW_CLOSE CASE
#
# CASE is one of:
#   mode0          a 320x200 picture in mode 0: at 4:3 with a whole vertical factor, 1067 x 800
#                  on the 1280 x 1024 desktop; a key sent to the window ends the program
#   mode2          a 640x480 picture in mode 2, square pixels: twice, 1280 x 960
#   terminal-key   mode 0 again, ended by a key typed on the terminal instead
#   close          mode 0 again, ended by closing the window
#   connection-lost  mode 0 again, and the X server drops the program's connection during the
#                  wait, as when the server goes away: the program ends at once, status 1, with
#                  one line on standard error, and must not hang. (Killing the server itself would
#                  leave its lock behind for a server of another case to take over.)
#   frame-mode0    under a window manager (openbox) on a 1600 x 1200 desktop: the window and its
#                  frame are wholly on the screen, so the picture is 5 times as high, 1333 x 1000,
#                  not 6 times with the frame pushed off the bottom
#   frame-mode4    the same on a 1366 x 768 desktop in mode 4, where not even 1024 x 768 fits with
#                  the frame: the picture is as high as the frame leaves room for, at 4:3
#   piped          the mode piped in (`printf '0\n' | lorimex picture.gif`) from the tmux pane:
#                  the line feed after it is no key; the wait goes on until a key is typed on the
#                  terminal, which is the program's controlling terminal
#   piped-no-terminal  the same started without a controlling terminal (setsid): the window's
#                  own key ends the wait, and the end of the piped input does not
#   not-found      a name that cannot be opened: the message is on the window's screen, as in the
#                  snapshot; status 2
#
# Each case checks the window's title ("LORIMEX - " and the name opened) and size, the screenshot against the snapshot that the
# headless display writes for the same run (pixel for pixel at the centre of every block), that
# the terminal's echo and canonical mode are back afterwards, and but for connection-lost that the
# window display wrote the same snapshot, the exit status (0, or 2 for not-found), and an empty standard error (for
# mode0: the default `auto` chose the window without a word).
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
gifgen=$(absolute "$2")
check=$(absolute "$3")
close=$(absolute "$4")
case=$5

tools="Xvfb xdotool tmux xprop"
case $case in frame-*) tools="$tools openbox xwininfo" ;; esac
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t lorimex-window.XXXXXX)
socket=$work/tmux.socket
xvfb=
tm() { tmux -S "$socket" -f /dev/null "$@"; }
# What the script was doing, said when a command of its own fails and `set -e` ends it.
step="starting"
failed=
# shellcheck source=script_support.sh
. "$(dirname "$0")/script_support.sh"
stop_all() {
  tm kill-server 2>/dev/null || true
  stop_x_server
}
trap finish EXIT
# shellcheck source=x_server.sh
. "$(dirname "$0")/x_server.sh"
trap 'exit 1' INT TERM HUP

diagnose() {
  echo "--- the pane:" >&2
  tm capture-pane -p -t t >&2 2>/dev/null || true
  said "lorimex's standard error" "$work/err.txt"
  said "the last comparison" "$work/check.txt"
  x_server_said
  said "the window manager said" "$work/openbox.txt"
  if [ -n "${DISPLAY:-}" ]; then
    if xprop -root >/dev/null 2>&1; then
      echo "--- the X server $DISPLAY answers now" >&2
    else
      echo "--- the X server $DISPLAY does not answer now" >&2
    fi
  fi
  if [ -n "${window:-}" ]; then
    echo "--- the window:" >&2
    xwininfo -id "$window" 2>&1 | grep -E 'Absolute|Width|Height' >&2 || true
    xprop -id "$window" _NET_FRAME_EXTENTS >&2 2>/dev/null || true
  fi
  return 0
}


desktop=1280x1024
file=picture.gif
title="LORIMEX - picture.gif"
expected_status=0
case $case in
  mode0 | terminal-key | close | connection-lost | piped | piped-no-terminal)
    picture="photo 320 200" mode=0 size="1067 800"
    ;;
  mode2) picture="photo 640 480" mode=2 size="1280 960" ;;
  frame-mode0) picture="photo 320 200" mode=0 size="1333 1000" desktop=1600x1200 ;;
  # The size follows from the frame, which the window manager says once the window is up. The
  # picture is shrunk, so pixels are dropped: a flat one is the same whichever are.
  frame-mode4) picture="flat 1024 768" mode=4 size= desktop=1366x768 ;;
  not-found)
    picture="photo 320 200" mode=0 size="1067 800" file=NOPE title="LORIMEX - NOPE.GIF"
    expected_status=2
    ;;
  *) fail "no such case" ;;
esac
step="making the picture"
# shellcheck disable=SC2086
"$gifgen" $picture "$work/picture.gif" >/dev/null

# The screen as the headless display leaves it, run on the same name: what the window must show.
step="running the headless display"
(cd "$work" && printf '%s\n' "$mode" | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
  LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" "$file" >/dev/null) || true

wm=
case $case in
  frame-*) start_x_server "${desktop}x24" wm ;;
  *) start_x_server "${desktop}x24" ;;
esac

step="starting tmux"
env -i PATH="$PATH" HOME="$work" DISPLAY="$DISPLAY" tmux -S "$socket" -f /dev/null \
  new-session -d -s t -x 80 -y 24 "PS1='$ ' sh"
wait_for "the shell's prompt" pane_has '^\$'
tm send-keys -t t "cd '$work'" Enter
# mode0 leaves the choice to `auto`; the others ask for the window, so that a window that cannot
# open says why on standard error rather than giving way to the terminal without a word.
choice=
[ "$case" = mode0 ] || choice="LORIMEX_DISPLAY=window"
run_lorimex="sh -c 'exec \"\$@\" 2>err.txt' sh '$lorimex'"
case $case in
  piped)
    tm send-keys -t t "printf '$mode\\n' | $choice LORIMEX_SNAPSHOT=shown.png $run_lorimex $file" Enter
    ;;
  piped-no-terminal)
    # setsid -w waits for the program, in a session of its own without a terminal.
    tm send-keys -t t "printf '$mode\\n' | $choice LORIMEX_SNAPSHOT=shown.png setsid -w $run_lorimex $file" Enter
    ;;
  *)
    tm send-keys -t t "$choice LORIMEX_SNAPSHOT=shown.png $run_lorimex $file" Enter
    wait_for "the mode menu" pane_has 'Which video mode would you like to use?'
    tm send-keys -t t "$mode" Enter
    ;;
esac

# The mapped window of that title. A search that meets a window as it is made or unmade fails,
# and SDL may make a hidden one while it starts: the search is made again until the picture is
# there.
find_window() {
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -n 1) || true
  [ -n "$window" ]
}
# shellcheck disable=SC2086
shot_matches() {
  if flag_is alternate_on 1; then
    fail "no window: the picture went to the terminal"
  fi
  find_window && timeout 10 "$check" "$window" "$work/expected.png" $size >"$work/check.txt"
}
if [ "$case" = frame-mode4 ]; then
  # The height the frame leaves on the desktop, at 4:3.
  wait_for "the window" find_window
  wait_for "the frame's size" sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q ' = '"
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
  # shellcheck disable=SC2086
  set -- $extents
  height=$((768 - $3 - $4))
  size="$(((height * 4 + 1) / 3)) $height"
fi
wait_for "the picture in a window titled $title at $size" shot_matches
lorimex_running || fail "the program did not wait for a key"

case $case in
  frame-*)
    # The whole window, frame and all, on the screen: the frame reaches as far as the window
    # manager's extents say around the window's own area.
    step="measuring the frame"
    inside=$(xwininfo -id "$window")
    value() { echo "$inside" | sed -n "s/^ *$1: *\(-\{0,1\}[0-9]*\)\$/\1/p"; }
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | sed 's/,//g')
    [ -n "$extents" ] || fail "the window manager put no frame around the window"
    # shellcheck disable=SC2086
    set -- $extents
    x=$(($(value 'Absolute upper-left X') - $1)) y=$(($(value 'Absolute upper-left Y') - $3))
    w=$(($(value Width) + $1 + $2)) h=$(($(value Height) + $3 + $4))
    [ "$h" -gt "${size#* }" ] || fail "no frame around the window: $w x $h"
    desktop_w=${desktop%x*} desktop_h=${desktop#*x}
    if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt "$desktop_w" ] ||
      [ $((y + h)) -gt "$desktop_h" ]; then
      fail "the window with its frame, $w x $h at $x,$y, is not inside the $desktop desktop"
    fi
    ;;
  piped | piped-no-terminal)
    # The line feed after the piped number, and the end of the input, are no key.
    sleep 1
    lorimex_running || fail "the wait ended without a key"
    ;;
esac

step="ending the wait"
case $case in
  terminal-key | piped) tm send-keys -t t x ;;
  close) "$close" "$window" ;;
  connection-lost) xdotool windowkill "$window" ;;
  # The press may end the program before the release is sent, and the release then finds no
  # window: what counts is that the program ends.
  *) xdotool key --window "$window" space 2>/dev/null || true ;;
esac
wait_for "the program to end" ended

[ "$case" = connection-lost ] && expected_status=1
pane_status_is "$expected_status"
pane_modes_given_back

if [ "$case" = connection-lost ]; then
  # One line, and nothing of a teardown on the dead connection, which can wait for ever.
  if [ "$(cat "$work/err.txt")" != "lorimex: the connection to the X server was lost" ]; then
    fail "standard error: $(cat "$work/err.txt")"
  fi
  echo "ok ($case)"
  exit 0
fi
cmp -s "$work/expected.png" "$work/shown.png" ||
  fail "the window display's snapshot differs from the headless one"
[ -s "$work/err.txt" ] && fail "standard error: $(cat "$work/err.txt")"
echo "ok ($case)"
