#!/usr/bin/env bash
# The bounded fuzz run: builds the fuzz targets in build-fuzz. The decoder's: replays the committed
# seeds, every regression file and the shared corpus (LORIMEX_TEST_CORPUS, when set), then fuzzes
# over every core until LORIMEX_FUZZ_RUNS executions (2 million) or LORIMEX_FUZZ_SECONDS (600) have
# passed. The terminal answers': replays its seeds, then fuzzes over every core until
# LORIMEX_FUZZ_ANSWER_RUNS executions (2 million) or LORIMEX_FUZZ_ANSWER_SECONDS (60), whichever
# comes first. The terminal encoders': likewise, until LORIMEX_FUZZ_ENCODER_RUNS executions
# (200 000) or LORIMEX_FUZZ_ENCODER_SECONDS (90). Fails on any crash, sanitizer report, timeout
# (5 s), leak or memory use past 2 GB, and when the decoder's time ran out before its executions
# were done.
#
# On the terminal it says only how it ended: the build's, the replay's and the fuzzing's own output
# go to build.log, replay.log and fuzz.log in build-fuzz/ (terminal-replay.log and terminal-fuzz.log
# for the terminal answers, encoders-replay.log and encoders-fuzz.log for the encoders). An input
# that failed is left in build-fuzz/artifacts/ (the terminal answers' in
# build-fuzz/artifacts-terminal/, the encoders' in build-fuzz/artifacts-encoders/); give it a name
# under tests/regressions/ (fuzz/corpus-terminal/, fuzz/corpus-encoders/).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
runs=${LORIMEX_FUZZ_RUNS:-2000000}
# 2 cores make about 12 000 executions a second in fork mode, so 2 million take about three
# minutes; the cap leaves room for a machine three times slower.
seconds=${LORIMEX_FUZZ_SECONDS:-600}
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

# The first report in a log, and its stack.
first_report() {
  local line
  line=$(grep -n -m 1 -E 'ERROR:|Assertion|lorimex fuzz:|runtime error' "$1" | cut -d: -f1) || true
  if [ -n "$line" ]; then sed -n "$line,$((line + 30))p" "$1"; else tail -n 30 "$1"; fi
}

shopt -s nullglob
replay=(fuzz/corpus/* tests/regressions/*.gif)
seeds=("$build/corpus" fuzz/corpus)
# The shared picture corpus, when CI names it, is replayed too. It does not seed the run: its real
# pictures decode to many pixels per byte and would slow a 2-core run past its time cap.
if [ -n "${LORIMEX_TEST_CORPUS:-}" ] && [ -d "$LORIMEX_TEST_CORPUS" ]; then
  mapfile -t shared < <(find "$LORIMEX_TEST_CORPUS" -type f -name '*.gif' | sort)
  replay+=("${shared[@]}")
fi

mkdir -p "$build"
{
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLORIMEX_SANITIZE=ON -DLORIMEX_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror &&
    cmake --build "$build" -j "$jobs" --target lorimex_fuzz_show_gif lorimex_fuzz_terminal_answers \
      lorimex_fuzz_terminal_encoders
} >"$build/build.log" 2>&1 || {
  tail -n 25 "$build/build.log" | sed 's/^/  /' >&2
  echo "fuzz: building the fuzz targets failed; the log is $build/build.log" >&2
  exit 1
}

fuzzer=$build/fuzz/lorimex_fuzz_show_gif
options=(-timeout=5 -rss_limit_mb=2048 -detect_leaks=1 -max_len=8192 -dict=fuzz/gif.dict)
artifacts=$build/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts" "$build/corpus"

"$fuzzer" "${options[@]}" -artifact_prefix="$artifacts/" "${replay[@]}" >"$build/replay.log" 2>&1 || {
  first_report "$build/replay.log"
  echo "fuzz: $(grep '^Running:' "$build/replay.log" | tail -n 1) failed; the log is" \
    "$build/replay.log" >&2
  exit 1
}

status=0
"$fuzzer" "${options[@]}" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -runs="$runs" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
  "${seeds[@]}" >"$build/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
  first_report "$build/fuzz.log"
  echo "fuzz: failed (status $status); inputs in $artifacts, the log is $build/fuzz.log" >&2
  ls -l "$artifacts" >&2
  exit 1
fi
done=$(grep -oE '^#[0-9]+:' "$build/fuzz.log" | tail -n 1 | tr -dc 0-9)
if [ "${done:-0}" -lt "$runs" ]; then
  echo "fuzz: only ${done:-0} of $runs executions in $seconds s" >&2
  exit 1
fi
echo "== fuzzing done: $done executions, nothing found"

# fuzz_capped NAME WHAT TARGET RUNS SECONDS [OPTION...]: replays the seeds in fuzz/corpus-NAME, then
# fuzzes from them over every core until RUNS executions or SECONDS have passed, whichever comes
# first (the time cap is no failure); logs NAME-replay.log and NAME-fuzz.log, failing inputs in
# artifacts-NAME/.
fuzz_capped() {
  local name=$1 what=$2 target=$3 runs=$4 seconds=$5 seeds=corpus-$1
  shift 5
  local artifacts=$build/artifacts-$name
  local options=(-timeout=5 -rss_limit_mb=2048 -detect_leaks=1 -artifact_prefix="$artifacts/" "$@")
  rm -rf "$artifacts"
  mkdir -p "$artifacts" "$build/corpus-$name"
  local files
  mapfile -t files < <(find "fuzz/$seeds" -type f ! -name README.md | sort)
  "$target" "${options[@]}" "${files[@]}" >"$build/$name-replay.log" 2>&1 || {
    first_report "$build/$name-replay.log"
    echo "fuzz: $(grep '^Running:' "$build/$name-replay.log" | tail -n 1) failed; the log is" \
      "$build/$name-replay.log" >&2
    exit 1
  }
  local status=0
  "$target" "${options[@]}" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -runs="$runs" -max_total_time="$seconds" "$build/corpus-$name" "fuzz/$seeds" \
    >"$build/$name-fuzz.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    first_report "$build/$name-fuzz.log"
    echo "fuzz: failed (status $status); inputs in $artifacts, the log is $build/$name-fuzz.log" >&2
    ls -l "$artifacts" >&2
    exit 1
  fi
  local done
  done=$(grep -oE '^#[0-9]+:' "$build/$name-fuzz.log" | tail -n 1 | tr -dc 0-9)
  echo "== fuzzing the $what done: ${done:-0} executions, nothing found"
}

# The terminal's answers: cheap inputs, so a time cap rather than a count bounds the stage on a
# small machine; 2 cores make about 5 000 executions a second.
fuzz_capped terminal "terminal answers" "$build/fuzz/lorimex_fuzz_terminal_answers" \
  "${LORIMEX_FUZZ_ANSWER_RUNS:-2000000}" "${LORIMEX_FUZZ_ANSWER_SECONDS:-60}" \
  -max_len=1024 -dict=fuzz/terminal.dict

# The terminal encoders: each input is drawn and decoded again, some hundreds of times dearer
# than an answer, so the cap ends it on 2 cores, which make about 1 500 executions a second.
fuzz_capped encoders "terminal encoders" "$build/fuzz/lorimex_fuzz_terminal_encoders" \
  "${LORIMEX_FUZZ_ENCODER_RUNS:-200000}" "${LORIMEX_FUZZ_ENCODER_SECONDS:-90}" -max_len=2048
