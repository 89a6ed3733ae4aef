# What the display test scripts share, sourced by each. The script sets $case, $step, $failed
# and $work, and defines diagnose, which says what it saw when a case fails, and stop_all.

# fail WHAT: the case fails, with what the script saw.
fail() {
  failed=1
  echo "FAIL ($case): $*" >&2
  diagnose
  exit 1
}

# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, for at most a minute, which a loaded
# machine needs for an X server and its clients to come up side by side.
wait_for() {
  what=$1
  step="waiting for $what"
  shift
  deadline=$(($(date +%s) + 60))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.05
  done
}

# The script's end, trapped on EXIT: a case that a command of the script's own stopped (`set -e`)
# says while doing what; then the script's stop_all ends what it started, and $work goes.
finish() {
  status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -z "$failed" ]; then
    echo "FAIL ($case): stopped with status $status while $step" >&2
    diagnose
  fi
  stop_all
  rm -rf "$work"
}

# said WHAT FILE: FILE, under a line naming WHAT, when it holds anything; for diagnose.
said() {
  [ -s "$2" ] || return 0
  echo "--- $1:" >&2
  cat "$2" >&2
}

# For the scripts that run lorimex from a shell in pane t of a tmux server of their own (tm).
flag() { tm display-message -p -t t "#{$1}"; }
flag_is() { [ "$(flag "$1")" = "$2" ]; }
pane_has() { tm capture-pane -p -t t | grep -q -- "$1"; }
# Whether lorimex runs under the pane's shell. The pane's foreground command is not enough: in a
# pipeline that is the printf that has ended, and under setsid it is setsid.
lorimex_running() {
  ps -eo ppid=,pid=,comm= | awk -v root="$(flag pane_pid)" '
    { parent[$2] = $1; name[$2] = $3 }
    END {
      for (p in name) {
        if (name[p] != "lorimex") continue
        for (q = p; (q in parent) && q != root; q = parent[q]) {}
        if (q == root) found = 1
      }
      exit !found
    }'
}
ended() { ! lorimex_running && flag_is pane_current_command sh; }

# pane_status_is STATUS: the shell in the pane reports STATUS for the program that just ended.
pane_status_is() {
  tm send-keys -t t 'echo "status=$?"' Enter
  wait_for "the exit status" pane_has '^status='
  status=$(tm capture-pane -p -t t | sed -n 's/^status=\([0-9]*\)$/\1/p' | tail -n 1)
  [ "$status" = "$1" ] || fail "exit status $status, not $1"
}

# pane_modes_given_back: stty in the pane shows echo and canonical mode on again.
pane_modes_given_back() {
  tm send-keys -t t "clear; stty -a" Enter
  wait_for "stty's report" pane_has 'icanon'
  modes=$(tm capture-pane -p -t t)
  echo "$modes" | grep -q -- '-icanon' && fail "canonical mode is still off"
  echo "$modes" | grep -q -- '-echo ' && fail "echo is still off"
  echo "$modes" | grep -q -- ' echo ' || fail "stty does not show echo on"
}
