# The X server of a display test, sourced by the scripts that need one. It expects $work, and the
# script's own wait_for and fail.
#
#   start_x_server SIZE [wm]   Xvfb with one screen of SIZE (e.g. 1280x1024x24), and openbox on
#                              it when asked; sets DISPLAY, $xvfb and $wm
#
# Each server has a display number of its own, made from the script's process number, which no
# other running test shares: servers left to find a free number themselves (-displayfd alone) try
# each other's numbers while they start, and on a loaded machine one was seen to lose its clients
# to that. -displayfd then only says when the server is ready. A server that does not come up, or
# takes no client, is started again on another number, up to three times.

# Whether a client gets through to the server within 5 s.
x_server_answers() {
  tries=50
  while [ "$tries" -gt 0 ]; do
    xprop -root >/dev/null 2>&1 && return 0
    tries=$((tries - 1))
    sleep 0.1
  done
  return 1
}

# For a failure's diagnosis: what the server wrote, less its ordinary start-up notices.
x_server_said() {
  [ -s "$work/xvfb.txt" ] || return 0
  echo "--- the X server said:" >&2
  grep -v 'already running\|CreateListener' "$work/xvfb.txt" >&2 || true
}

stop_x_server() {
  if [ -n "${wm:-}" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
  if [ -n "${xvfb:-}" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  wm=
  xvfb=
}

start_x_server() {
  attempt=1
  while :; do
    : >"$work/display"
    number=$((1000 + ($$ * 3 + attempt) % 50000))
    # -noreset: by default the server resets itself whenever its last client leaves, and the
    # probes (xprop, xdotool) are often its only clients. A client that connects while it resets
    # can be turned away: lorimex, started between two probes, found no window system once in
    # every few runs of the whole suite (SDL: "x11 not available"), while a connection made right
    # after went through. With -noreset, twenty runs in a row had none.
    Xvfb ":$number" -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" \
      2>"$work/xvfb.txt" &
    xvfb=$!
    # Ready once it says its number; a server that cannot have the number ends instead.
    tries=200
    while [ "$tries" -gt 0 ] && [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null; do
      tries=$((tries - 1))
      sleep 0.1
    done
    DISPLAY=:$number
    export DISPLAY
    if [ -s "$work/display" ] && x_server_answers; then
      [ "${2:-}" = wm ] || return 0
      step="starting the window manager"
      env -i PATH="$PATH" HOME="$work" DISPLAY="$DISPLAY" openbox >"$work/openbox.txt" 2>&1 &
      wm=$!
      # Up when it names itself on the root window; gone when it could not reach the server.
      tries=200
      while [ "$tries" -gt 0 ] && kill -0 "$wm" 2>/dev/null; do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        tries=$((tries - 1))
        sleep 0.1
      done
    fi
    stop_x_server
    [ "$attempt" -lt 3 ] || fail "the X server or its window manager did not come up, three times"
    attempt=$((attempt + 1))
  done
}
