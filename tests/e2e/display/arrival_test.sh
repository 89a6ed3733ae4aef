#!/bin/sh
# A picture arriving over a paced line (LORIMEX_BAUD) as a person watches it: in a tmux pane of
# 80 x 24 cells drawn with symbols, and in a window under an X server of the test's own with a
# window manager, with lorimex started from a shell in the pane.
#
#   arrival_test.sh LORIMEX GIFGEN SCREENSHOT_CHECK ARRIVAL_CHECK CASE
#
# CASE is one of:
#   terminal   a plain 320x200 photograph (14 KB) at 38400 bit/s, about 3.7 s: part-way the
#              pane's top rows are those of the end and its bottom rows still blank; at the end
#              the pane is the one an unpaced run shows
#   window     the same in a window: part-way and at the end, read from the X server; at the end
#              the window shows the headless display's snapshot
#   bad-rate   LORIMEX_BAUD=fast: refused with one line on standard error, the picture shown
#              unpaced at once
#   ctrl-c TERM HUP  the picture arriving at 300 bit/s, ended by Ctrl-C or by that signal while the
#              reader sleeps for the line: the terminal is given back (main screen, cursor,
#              echo, canonical mode) and the status is the signal's
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
gifgen=$(absolute "$2")
check=$(absolute "$3")
arrival_check=$(absolute "$4")
case=$5

tools="tmux python3"
[ "$case" = window ] && tools="$tools Xvfb xdotool xprop openbox"
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t lorimex-arrival.XXXXXX)
socket=$work/tmux.socket
xvfb=
tm() { tmux -S "$socket" -f /dev/null "$@"; }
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
  said "the X server said" "$work/xvfb.txt"
  said "the window manager said" "$work/openbox.txt"
  return 0
}


rate=38400
expected_status=0
case $case in
  terminal | window) ;;
  bad-rate) rate=fast ;;
  ctrl-c) rate=300 expected_status=130 ;;
  TERM) rate=300 expected_status=143 ;;
  HUP) rate=300 expected_status=129 ;;
  *) fail "no such case" ;;
esac
step="making the picture"
"$gifgen" photo 320 200 "$work/picture.gif" >/dev/null
size=$(wc -c <"$work/picture.gif")
# Ten bits a byte, in milliseconds.
line_ms=0
[ "$case" = bad-rate ] || line_ms=$((size * 10 * 1000 / rate))

step="running the headless display"
(cd "$work" && printf '0\n' | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
  LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" picture.gif >/dev/null)

if [ "$case" = window ]; then
  start_x_server 1280x1024x24 wm
  display=window
else
  DISPLAY=
  display=terminal
fi

step="starting tmux"
env -i PATH="$PATH" HOME="$work" DISPLAY="$DISPLAY" tmux -S "$socket" -f /dev/null \
  new-session -d -s t -x 80 -y 24 "PS1='$ ' sh"
wait_for "the shell's prompt" pane_has '^\$'
tm send-keys -t t "ulimit -c 0; cd '$work'" Enter

run_lorimex="sh -c 'exec \"\$@\" 2>err.txt' sh '$lorimex'"
launch() {
  tm send-keys -t t "LORIMEX_DISPLAY=$display LORIMEX_TERMINAL=symbols $1 LORIMEX_SNAPSHOT=shown.png $run_lorimex picture.gif" Enter
  wait_for "the mode menu" pane_has 'Which video mode would you like to use?'
  tm send-keys -t t 0 Enter
}
since() { echo $(($(date +%s%N) / 1000000 - $1)); }
# sleep_until MS: until MS milliseconds after $started.
sleep_until() {
  left=$(($1 - $(since "$started")))
  [ "$left" -gt 0 ] && sleep "$(echo "$left" | awk '{ printf "%.3f", $1 / 1000 }')"
  return 0
}

find_window() {
  window=$(xdotool search --onlyvisible --name '^LORIMEX - picture.gif$' 2>/dev/null | tail -n 1) ||
    true
  [ -n "$window" ]
}
# moment NAME: what the display shows now.
moment() {
  if [ "$case" = window ]; then
    "$check" "$window" --save "$work/$1.ppm" >"$work/check.txt" || fail "cannot read the window"
  else
    tm capture-pane -p -e -t t >"$work/$1.pane"
  fi
}

launch "LORIMEX_BAUD=$rate"
started=$(($(date +%s%N) / 1000000))
if [ "$case" = window ]; then
  wait_for "the window" find_window
else
  wait_for "the alternate screen" flag_is alternate_on 1
fi

case $case in
  terminal | window)
    # Less than half way: the colour table alone is the first 800 bytes.
    sleep_until $((line_ms * 45 / 100))
    moment partial
    lorimex_running || fail "the program ended before the picture had arrived"
    sleep_until $((line_ms + 1500))
    moment final
    kind=pane
    [ "$case" = window ] && kind=ppm
    python3 "$arrival_check" "$kind" "$work/partial.$kind" "$work/final.$kind" >"$work/check.txt" ||
      fail "the picture was not caught arriving: $(cat "$work/check.txt")"
    if [ "$case" = window ]; then
      "$check" "$window" "$work/expected.png" 1067 800 >"$work/check.txt" ||
        fail "the window does not show the whole picture at the end"
      xdotool key --window "$window" space 2>/dev/null || true
    else
      tm send-keys -t t x
    fi
    wait_for "the program to end" ended
    ;;
  bad-rate)
    # Unpaced: the whole picture at once, as the unpaced run in the pane shows it.
    sleep 1
    moment final
    lorimex_running || fail "the program did not wait for a key"
    tm send-keys -t t x
    wait_for "the program to end" ended
    ;;
  ctrl-c | TERM | HUP)
    sleep 1
    lorimex_running || fail "the program ended before the picture had arrived"
    if [ "$case" = ctrl-c ]; then
      tm send-keys -t t C-c
    else
      shell=$(flag pane_pid)
      program=$(cat "/proc/$shell/task/$shell/children")
      [ -n "$program" ] || fail "no program under the shell"
      kill -s "$case" "$program"
    fi
    wait_for "the program to end" ended
    [ "$(since "$started")" -lt $((line_ms / 2)) ] || fail "the signal waited for the line"
    ;;
esac

# Everything given back.
wait_for "the main screen" flag_is alternate_on 0
flag_is cursor_flag 1 || fail "the cursor is still hidden"
pane_status_is "$expected_status"
pane_modes_given_back
if [ "$case" = bad-rate ]; then
  [ "$(cat "$work/err.txt")" = "lorimex: LORIMEX_BAUD must be a number from 300 to 115200; using no pacing" ] ||
    fail "not the one line refusing the rate: $(cat "$work/err.txt")"
elif [ -s "$work/err.txt" ]; then
  fail "standard error: $(cat "$work/err.txt")"
fi

if [ "$expected_status" = 0 ]; then
  cmp -s "$work/expected.png" "$work/shown.png" ||
    fail "the paced run's snapshot differs from the headless display's"
fi
if [ "$case" = terminal ] || [ "$case" = bad-rate ]; then
  # The same picture unpaced, in the same pane: the end of the paced run is what it shows.
  tm send-keys -t t clear Enter
  launch ""
  wait_for "the alternate screen" flag_is alternate_on 1
  sleep 1
  moment unpaced
  tm send-keys -t t x
  wait_for "the program to end" ended
  cmp -s "$work/final.pane" "$work/unpaced.pane" ||
    fail "the paced run's last frame is not what an unpaced run shows"
fi
echo "ok ($case)"
