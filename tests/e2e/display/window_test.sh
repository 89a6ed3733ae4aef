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
#
# Each case checks the window's title and size, the screenshot against the snapshot that the
# headless display writes for the same run (pixel for pixel at the centre of every block), that
# the terminal's echo and canonical mode are back afterwards, and but for connection-lost that the
# window display wrote the same snapshot, the exit status 0, and an empty standard error (for
# mode0: the default `auto` chose the window without a word).
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
gifgen=$(absolute "$2")
check=$(absolute "$3")
close=$(absolute "$4")
case=$5

for tool in Xvfb xdotool tmux; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t lorimex-window.XXXXXX)
socket=$work/tmux.socket
xvfb=
tm() { tmux -S "$socket" -f /dev/null "$@"; }
# What the script was doing, said when a command of its own fails and `set -e` ends it.
step="starting"
failed=
cleanup() {
  status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -z "$failed" ]; then
    echo "FAIL ($case): stopped with status $status while $step" >&2
    diagnose
  fi
  tm kill-server 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

diagnose() {
  echo "--- the pane:" >&2
  tm capture-pane -p -t t >&2 2>/dev/null || true
  [ -s "$work/err.txt" ] && { echo "--- lorimex's standard error:" >&2; cat "$work/err.txt" >&2; }
  [ -s "$work/check.txt" ] && { echo "--- the last comparison:" >&2; cat "$work/check.txt" >&2; }
  [ -s "$work/xvfb.txt" ] && { echo "--- the X server said:" >&2; cat "$work/xvfb.txt" >&2; }
  return 0
}

fail() {
  failed=1
  echo "FAIL ($case): $*" >&2
  diagnose
  exit 1
}

# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, for at most 20 seconds.
wait_for() {
  what=$1
  step="waiting for $what"
  shift
  deadline=$(($(date +%s) + 20))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

flag_is() { [ "$(tm display-message -p -t t "#{$1}")" = "$2" ]; }
pane_has() { tm capture-pane -p -t t | grep -q -- "$1"; }
ended() { flag_is pane_current_command sh; }

case $case in
  mode0 | terminal-key | close | connection-lost) picture="photo 320 200" mode=0 size="1067 800" ;;
  mode2) picture="photo 640 480" mode=2 size="1280 960" ;;
  *) fail "no such case" ;;
esac
step="making the picture"
# shellcheck disable=SC2086
"$gifgen" $picture "$work/picture.gif" >/dev/null

# The screen as the headless display leaves it: what the window must show.
step="running the headless display"
printf '%s\n' "$mode" | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
  LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" "$work/picture.gif" >/dev/null

# -displayfd has the server pick a free display number and say it once it is ready, so that
# cases started side by side never meet on one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb=$!
wait_for "the X server" test -s "$work/display"
DISPLAY=:$(cat "$work/display")
export DISPLAY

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
tm send-keys -t t "$choice LORIMEX_SNAPSHOT=shown.png $run_lorimex picture.gif" Enter
wait_for "the mode menu" pane_has 'Which video mode would you like to use?'
tm send-keys -t t "$mode" Enter

# The mapped window of that title. A search that meets a window as it is made or unmade fails,
# and SDL may make a hidden one while it starts: the search is made again until the picture is
# there.
find_window() {
  window=$(xdotool search --onlyvisible --name '^LORIMEX$' 2>/dev/null | tail -n 1) || true
  [ -n "$window" ]
}
# shellcheck disable=SC2086
shot_matches() {
  if flag_is alternate_on 1; then
    fail "no window: the picture went to the terminal"
  fi
  find_window && timeout 10 "$check" "$window" "$work/expected.png" $size >"$work/check.txt"
}
wait_for "the picture in a window titled LORIMEX at $size" shot_matches
flag_is pane_current_command lorimex || fail "the program did not wait for a key"

step="ending the wait"
case $case in
  terminal-key) tm send-keys -t t x ;;
  close) "$close" "$window" ;;
  connection-lost) xdotool windowkill "$window" ;;
  # The press may end the program before the release is sent, and the release then finds no
  # window: what counts is that the program ends.
  *) xdotool key --window "$window" space 2>/dev/null || true ;;
esac
wait_for "the program to end" ended

expected_status=0
[ "$case" = connection-lost ] && expected_status=1
tm send-keys -t t 'echo "status=$?"' Enter
wait_for "the exit status" pane_has '^status='
pane_has "^status=$expected_status\$" || fail "exit status is not $expected_status"
tm send-keys -t t "clear; stty -a" Enter
wait_for "stty's report" pane_has 'icanon'
modes=$(tm capture-pane -p -t t)
echo "$modes" | grep -q -- '-icanon' && fail "canonical mode is still off"
echo "$modes" | grep -q -- ' echo ' || fail "echo is still off"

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
