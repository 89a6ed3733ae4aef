# What the tests of a real terminal drawing pixels under Xvfb (xterm, kitty) share, sourced after
# script_support.sh. The script sets $lorimex, $work, $case, $mode, $picture, $check (the screen
# check) and $check_args (the check's BORDER LIMIT and kind), and defines shot OUT.ppm: the
# terminal's window now, its text area from the top left corner.

# stop_all, for finish: the terminal ($terminal, its process) and then its X server.
stop_all() {
  if [ -n "$terminal" ]; then kill "$terminal" 2>/dev/null || true; wait "$terminal" 2>/dev/null || true; fi
  stop_x_server
}

# headless_screen: the screen as the headless display leaves it, which the terminal must show.
headless_screen() {
  step="running the headless display"
  printf '%s\n' "$mode" | env -i PATH="$PATH" LORIMEX_DISPLAY=none \
    LORIMEX_SNAPSHOT="$work/expected.png" "$lorimex" "$picture" >/dev/null
  convert "$work/expected.png" -depth 8 "$work/expected.ppm"
}

# write_run_script SETTINGS [WRAPPER...]: what runs in the terminal: the terminal's size as the
# program sees it, then lorimex with SETTINGS in its environment (under WRAPPER, which runs the
# command after its own "--"), its status kept, then a shell that waits to be ended.
write_run_script() {
  settings=$1
  shift
  wrapper=
  for word in "$@"; do wrapper="$wrapper '$word'"; done
  [ -n "$wrapper" ] && wrapper="$wrapper --"
  cat >"$work/run.sh" <<SCRIPT
cd '$work'
python3 -c 'import fcntl, struct, sys, termios
r, c, x, y = struct.unpack("HHHH", fcntl.ioctl(1, termios.TIOCGWINSZ, b"\\0" * 8))
open("size.txt", "w").write("%d %d %d %d\\n" % (c, r, x, y))'
env LORIMEX_DISPLAY=terminal $settings LORIMEX_SNAPSHOT=shown.png $wrapper '$lorimex' '$picture' 2>err.txt
echo \$? >status.txt
exec sleep 600
SCRIPT
}

# read_terminal_size BORDER: the cells and their size in pixels, from what the program saw, in a
# text area with BORDER pixels on each side.
read_terminal_size() {
  read -r columns rows width_px height_px <"$work/size.txt"
  cell_w=$(((width_px - 2 * $1) / columns))
  cell_h=$(((height_px - 2 * $1) / rows))
}

# type_mode: the mode typed as a person types it; with no window manager the keyboard goes to
# the window under the pointer. $started is when the reply went.
type_mode() {
  xdotool mousemove 20 20
  sleep 0.5
  xdotool type "$mode"
  xdotool key Return
  started=$(date +%s%N)
}

# catch_arriving BAUD: the picture's own rectangle at less than half the line's time (the colour
# table alone is the first 800 bytes), and again once the line has carried the whole file: by
# then its top rows must have been those of the end and its bottom rows still black.
catch_arriving() {
  # shellcheck disable=SC2086 # the check's arguments are words
  box=$(python3 "$check" --box "$work/expected.ppm" "$columns" "$rows" "$cell_w" "$cell_h" $check_args)
  line_ms=$(($(wc -c <"$picture") * 10 * 1000 / $1))
  step="catching the picture part-way"
  picture_at 45 partial
  [ -s "$work/status.txt" ] && fail "the program ended before the picture had arrived"
  picture_at 140 final
  python3 "$(dirname "$0")/arrival_check.py" ppm "$work/partial.ppm" "$work/final.ppm" \
    >"$work/check.txt" || fail "the picture was not caught arriving: $(cat "$work/check.txt")"
  cat "$work/check.txt"
}

# picture_at PERCENT NAME: the picture's rectangle at PERCENT of the line's time, as NAME.ppm.
picture_at() {
  left=$((line_ms * $1 / 100 - ($(date +%s%N) - started) / 1000000))
  [ "$left" -gt 0 ] && sleep "$(echo "$left" | awk '{ printf "%.3f", $1 / 1000 }')"
  shot "$work/$2.whole.ppm"
  convert "$work/$2.whole.ppm" -crop "$box" +repage -strip "$work/$2.ppm"
}

# exact_then_key: every pixel of the picture as the check wants it and black all around it, then
# a key ends the program with status 0, nothing on standard error and the headless snapshot.
exact_then_key() {
  wait_for "the picture, exact" shown_exactly
  cat "$work/check.txt"
  [ -s "$work/status.txt" ] && fail "the program did not wait for a key"
  xdotool type x
  wait_for "the program to end" test -s "$work/status.txt"
  [ "$(cat "$work/status.txt")" = 0 ] || fail "exit status $(cat "$work/status.txt")"
  cmp -s "$work/expected.png" "$work/shown.png" || fail "the snapshot differs from the headless one"
  [ -s "$work/err.txt" ] && fail "standard error: $(cat "$work/err.txt")"
  echo "ok ($case)"
}

shown_exactly() {
  # shellcheck disable=SC2086 # the check's arguments are words
  shot "$work/shot.ppm" &&
    python3 "$check" "$work/shot.ppm" "$work/expected.ppm" "$columns" "$rows" "$cell_w" \
      "$cell_h" $check_args >"$work/check.txt" 2>&1
}
