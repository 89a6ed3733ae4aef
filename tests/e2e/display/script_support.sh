# What the display test scripts share, sourced by each. The script sets $case and $step and
# defines diagnose, which says what it saw when a case fails.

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
