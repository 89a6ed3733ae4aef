#!/bin/sh
# The terminal display as a person meets it: lorimex started by an interactive shell in a tmux
# pane of 80 x 24 cells, driven with send-keys and read back with capture-pane, on a tmux server
# of its own (a private socket), so that cases run side by side and never touch a user's tmux.
#
#   terminal_test.sh LORIMEX GIFGEN CASE [SANITIZED]
#
# SANITIZED is 1 for a build with AddressSanitizer, whose own handler reports a SIGSEGV once the
# terminal is given back, and ends the program with status 1.
#
# CASE is one of:
#   key        mode 0: the picture fills 64 x 24 cells (4:3 on cells of 1:2), a key ends the wait
#   square     mode 6, 1280 x 1024 with square pixels: 60 x 24 cells
#   typeahead  a key typed with the mode number ends the wait as soon as the picture is shown
#   piped      the mode piped in (`printf '0\n' | lorimex flat.gif`): the line feed after it and
#              the end of the input are no key; a key typed on the pane, the program's controlling
#              terminal, ends the wait
#   not-found  the message is readable on the picture screen; status 2
#   resize     the picture is drawn again, fitted, when the pane grows to 100 x 30
#   stop       Ctrl-Z gives the terminal back, fg takes it again and redraws
#   ctrl-c     Ctrl-C during the wait
#   TERM HUP QUIT SEGV ABRT   that signal sent during the wait (SEGV and ABRT take the crash path)
#   kitty sixels iterm2       LORIMEX_TERMINAL asks for pixels: what reaches the pane carries the
#              picture at the size the cells hold (tmux takes no pixels, so the bytes are read)
#   query      outside a multiplexer as far as lorimex can tell: it asks the terminal, tmux answers
#              that it has no pixels, and the answer is not left for the shell to read
#   bad-setting  LORIMEX_TERMINAL=bogus and LORIMEX_BAUD=fast with standard error on the pane: the
#              lines refusing them are written before the screen is taken and are on the main
#              screen afterwards, where the person reads them, not lost with the picture
#
# After every case: the main screen is back with what it held, the cursor is visible, stty shows
# echo and canonical mode, a line typed to `read` arrives whole, the status is the expected one,
# lorimex wrote nothing to standard error, and a run that ended by a key wrote the same snapshot
# as the headless display does.
set -eu

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lorimex=$(absolute "$1")
gifgen=$(absolute "$2")
case=$3
sanitized=${4:-0}

command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d -t lorimex-terminal.XXXXXX)
socket=$work/tmux.socket
tm() { tmux -S "$socket" -f /dev/null "$@"; }
# What the script was doing, said when a command of its own fails and `set -e` ends it.
step="starting"
failed=
# shellcheck source=script_support.sh
. "$(dirname "$0")/script_support.sh"
stop_all() {
  tm kill-server 2>/dev/null || true
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

diagnose() {
  echo "--- the pane:" >&2
  tm capture-pane -p -t t >&2 2>/dev/null || true
  said "lorimex's standard error" "$work/err.txt"
  return 0
}


# The picture's cells: the rows holding its colour (but for a row of console text, as characters
# or as the pixels the BIOS drew it in, which chafa gives as quarter blocks), the columns
# left of where the colour starts, and the width from there to the last cell written (capture-pane
# leaves out the cells the clear left untouched), escape sequences taken out. "ragged" when the
# rows disagree.
shape() {
  tm capture-pane -p -e -N -t t | awk -v colour="$picture_colour" '
    /Could not find/ || /[▖▗▘▝▀▄▌▐]/ { next }
    match($0, "\033\\[[0-9;]*" colour) {
      before = substr($0, 1, RSTART - 1)
      line = $0
      gsub(/\033\[[0-9;?]*[A-Za-z]/, "", before)
      gsub(/\033\[[0-9;?]*[A-Za-z]/, "", line)
      lead = length(before)
      width = length(line) - lead
      rows++
      if (rows == 1) { first_lead = lead; first_width = width }
      else if (lead != first_lead || width != first_width) ragged = 1
    }
    END {
      if (ragged) print "ragged"
      else printf "rows=%d lead=%d width=%d\n", rows, first_lead, first_width
    }'
}
shape_is() { [ "$(shape)" = "$1" ]; }

# The flat sample is one colour, index 0, which the cleared screen holds too: the whole emulated
# screen shows it, whatever the mode. chafa gives it as xterm colour 196 in a 256-colour pane.
picture_colour='5;196m'
step="making the picture"
"$gifgen" flat 320 200 "$work/flat.gif" >/dev/null

# The tmux server starts from a clean environment: no window system, no LORIMEX_* settings but
# the case's own; tmux adds TERM and TMUX for the pane.
step="starting tmux"
env -i PATH="$PATH" HOME="$work" tmux -S "$socket" -f /dev/null \
  new-session -d -s t -x 80 -y 24 "PS1='$ ' sh"
wait_for "the shell's prompt" pane_has '^\$'
# No core files from the cases that end with one.
tm send-keys -t t "ulimit -c 0; cd '$work'" Enter

picture=flat.gif
mode=0
expected_shape="rows=24 lead=8 width=64"
expected_status=0
ending=key
launch="LORIMEX_TERMINAL=symbols"
# What must reach the pane when the terminal draws pixels itself: the image's escape sequence with
# the picture's size. A detached tmux says its cells are 16 x 32 pixels, so 80 x 24 cells hold
# 1024 x 768 at 4:3; a sixel image keeps off the last row, and within the 1000 x 1000 pixels that
# a terminal keeps of a sixel image when it does not say (tmux does not): 981 x 736, exactly.
sent=
case $case in
  key | typeahead | not-found | resize | stop | piped) ;;
  bad-setting) launch="LORIMEX_TERMINAL=bogus LORIMEX_BAUD=fast" ;;
  kitty)
    launch="LORIMEX_TERMINAL=kitty"
    sent=$(printf '\033_Ga=T,f=100,q=2,C=1,z=0,')
    ;;
  sixels)
    launch="LORIMEX_TERMINAL=sixels"
    sent='"1;1;981;736'
    ;;
  iterm2)
    launch="LORIMEX_TERMINAL=iterm2"
    sent=$(printf '\033]1337;File=inline=1;size=')
    ;;
  query)
    # TMUX gone and TERM naming a plain xterm, lorimex believes it talks to a terminal that may
    # draw pixels, and asks.
    launch="env -u TMUX TERM=xterm-256color"
    # chafa gives an xterm direct colour.
    picture_colour='2;239;44;8m'
    sent=$(printf '\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033[?2;1S\033[c')
    ;;
  square)
    mode=6
    expected_shape="rows=24 lead=10 width=60"
    ;;
  ctrl-c)
    ending=ctrl-c
    expected_status=130
    ;;
  HUP) ending=signal expected_status=129 ;;
  QUIT) ending=signal expected_status=131 ;;
  ABRT) ending=signal expected_status=134 ;;
  SEGV)
    ending=signal
    expected_status=139
    [ "$sanitized" = 1 ] && expected_status=1
    ;;
  TERM) ending=signal expected_status=143 ;;
  *) fail "no such case" ;;
esac
if [ "$case" = not-found ]; then
  picture=NOPE
  expected_status=2
  # No picture loaded the DAC: the screen is black, xterm colour 16. The row of the message is no
  # bare screen, nor are the two rows of cells where its pixels are.
  picture_colour='5;16m'
  expected_shape="rows=21 lead=8 width=64"
fi

# The snapshot the headless display writes for the same run, with the same name: the not-found
# message on the screen holds it.
step="running the headless display"
(cd "$work" && printf '%s\n' "$mode" | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
  LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" "$picture" >/dev/null) || true

# Every byte lorimex writes to the pane, as written.
tm pipe-pane -o -t t "cat > '$work/sent.bin'"
sent_has() { grep -aqF -- "$1" "$work/sent.bin"; }

# Standard error goes to a file through an exec, so that what the shell itself says about a job
# that a signal ended stays on the pane.
run_lorimex="sh -c 'exec \"\$@\" 2>err.txt' sh '$lorimex'"
[ "$case" = bad-setting ] && run_lorimex="'$lorimex'"
if [ "$case" = piped ]; then
  tm send-keys -t t "printf '$mode\\n' | $launch LORIMEX_SNAPSHOT=shown.png $run_lorimex $picture" Enter
else
  tm send-keys -t t "$launch LORIMEX_SNAPSHOT=shown.png $run_lorimex $picture" Enter
  wait_for "the mode menu" pane_has 'Which video mode would you like to use?'
fi
if [ "$case" = typeahead ]; then
  tm send-keys -t t "$mode" Enter x
  wait_for "the program to end by the key typed ahead" ended
else
  [ "$case" = piped ] || tm send-keys -t t "$mode" Enter
  wait_for "the alternate screen" flag_is alternate_on 1
  if [ -n "$sent" ]; then
    wait_for "the picture's bytes" sent_has "$sent"
  fi
  case $case in
    kitty | sixels | iterm2) ;;
    *) wait_for "the picture ($expected_shape)" shape_is "$expected_shape" ;;
  esac
  flag_is cursor_flag 0 || fail "the cursor is visible over the picture"
  lorimex_running || fail "the program did not wait for a key"

  case $case in
    not-found)
      # Over the picture from its top-left corner, as the BIOS wrote text on a graphics screen.
      pane_has '^        Could not find NOPE.GIF' || fail "the message is not on the picture"
      ;;
    piped)
      sleep 1
      lorimex_running || fail "the wait ended without a key"
      ;;
    resize)
      tm resize-window -t t -x 100 -y 30
      wait_for "the picture fitted to 100 x 30" shape_is "rows=30 lead=10 width=80"
      ;;
    stop)
      tm send-keys -t t C-z
      wait_for "the main screen while stopped" flag_is alternate_on 0
      flag_is cursor_flag 1 || fail "the cursor is hidden while stopped"
      wait_for "the shell while stopped" flag_is pane_current_command sh
      tm send-keys -t t "stty -a" Enter
      wait_for "stty while stopped" pane_has 'icanon'
      tm capture-pane -p -t t | grep -q -- '-icanon\|-echo ' &&
        fail "echo or canonical mode is off while stopped"
      tm send-keys -t t "fg" Enter
      wait_for "the alternate screen after fg" flag_is alternate_on 1
      wait_for "the picture after fg" shape_is "$expected_shape"
      flag_is cursor_flag 0 || fail "the cursor is visible after fg"
      ;;
  esac

  case $ending in
    key) tm send-keys -t t x ;;
    ctrl-c) tm send-keys -t t C-c ;;
    signal)
      shell=$(flag pane_pid)
      program=$(cat "/proc/$shell/task/$shell/children")
      [ -n "$program" ] || fail "no program under the shell"
      kill -s "$case" "$program"
      ;;
  esac
  wait_for "the program to end" ended
fi

# Everything given back.
wait_for "the main screen" flag_is alternate_on 0
flag_is cursor_flag 1 || fail "the cursor is still hidden"
# What the main screen held before: the menu, or after a stop the shell's own lines.
held='Which video mode would you like to use?'
[ "$case" = stop ] && held='^\$ fg'
pane_has "$held" || fail "the main screen lost what it held"
tm capture-pane -p -t t >"$work/main.txt"
pane_status_is "$expected_status"
pane_modes_given_back

# The line is typed once the shell waits in `read`: the terminal echoes keys as they come, and a
# clear still to run would wipe the echo.
tm send-keys -t t 'clear' Enter
wait_for "a clear pane" flag_is cursor_y 0
# shellcheck disable=SC2016
tm send-keys -t t 'read line; echo "read=[$line]"' Enter
wait_for "the shell in read" flag_is cursor_y 1
tm send-keys -t t "hello there" Enter
wait_for "the line read back" pane_has '^read=\[hello there\]$'
pane_has '^hello there$' || fail "the typed line was not echoed"

if [ "$sanitized" = 1 ] && [ "$case" = SEGV ]; then
  grep -q 'AddressSanitizer: SEGV' "$work/err.txt" ||
    fail "no sanitizer report: $(cat "$work/err.txt")"
elif [ -s "$work/err.txt" ]; then
  fail "standard error: $(cat "$work/err.txt")"
fi
if [ "$ending" = key ]; then
  cmp -s "$work/expected.png" "$work/shown.png" ||
    fail "the snapshot differs from the headless display's"
fi
if [ "$case" = key ]; then
  # The picture at the key wait goes where the one of the mode set is, over it: the screen is
  # cleared once, for the first.
  clears=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().count(b"\x1b[0m\x1b[H\x1b[2J"))' \
    "$work/sent.bin")
  [ "$clears" = 1 ] || fail "the screen was cleared $clears times, not once"
fi
if [ "$case" = kitty ]; then
  # The images go before the screen is given back.
  sent_has "$(printf '\033_Ga=d,q=2\033\\\033[0m\033[?25h\033[?1049l')" ||
    fail "the kitty images were not deleted before leaving"
  # The payload is a PNG of 1024 x 768: its header, decoded from the first chunk.
  first_chunk='s/.*\x1b_Ga=T,f=100,q=2,C=1,z=0,m=[01];\([A-Za-z0-9+/]\{32\}\).*/\1/p'
  size=$(tr -d '\r' <"$work/sent.bin" | sed -n "$first_chunk" | head -n 1 | base64 -d 2>/dev/null |
    od -An -tu1 -j16 -N8 | tr -s ' ')
  [ "$size" = " 0 0 4 0 0 0 3 0" ] || fail "the kitty PNG is not 1024 x 768: $size"
  # The picture at the key wait goes over the one of the mode set in the other layer, and only
  # then is the old layer deleted: no blank between the two.
  python3 - "$work/sent.bin" <<'PY' || fail "the picture at the key wait did not replace the first one in place"
import sys
sent = open(sys.argv[1], "rb").read()
second = sent.find(b"\x1b_Ga=T,f=100,q=2,C=1,z=1,")
deleted = sent.find(b"\x1b_Ga=d,d=Z,z=0,q=2\x1b\\")
first = sent.find(b"\x1b_Ga=T,f=100,q=2,C=1,z=0,")
sys.exit(0 if 0 <= first < second < deleted and sent.count(b"\x1b_Ga=d,q=2", first, deleted) == 0 else 1)
PY
fi
if [ "$case" = bad-setting ]; then
  # Before `clear` ran, the main screen held the menu and the warning under it.
  for warning in 'lorimex: LORIMEX_TERMINAL must be one of' \
    'lorimex: LORIMEX_BAUD must be a number from 300 to 115200; using no pacing'; do
    grep -qF "$warning" "$work/main.txt" ||
      fail "the warning is not on the main screen: $(cat "$work/main.txt")"
    python3 - "$work/sent.bin" "$warning" <<'PY' || fail "not said before the screen was taken: $warning"
import sys
sent = open(sys.argv[1], "rb").read()
said, taken = sent.find(sys.argv[2].encode()), sent.find(b"\x1b[?1049h")
sys.exit(0 if 0 <= said < taken else 1)
PY
  done
fi
if [ "$case" = query ]; then
  # tmux answers the device attributes as a VT100 with options 1 and 2: lorimex read it.
  pane_has '1;2c' && fail "the terminal's answer reached the shell"
fi
if [ "$case" = iterm2 ]; then
  sent_has "width=1024px;height=768px;preserveAspectRatio=0:" ||
    fail "the iTerm2 image is not 1024 x 768"
fi
echo "ok ($case)"
