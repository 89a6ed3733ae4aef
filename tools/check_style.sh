#!/bin/sh
# The style the code is held to: every C++ file as .clang-format lays it out, and the checks of
# .clang-tidy over every source the build compiles.
#
#   tools/check_style.sh BUILD_DIR
#
# BUILD_DIR holds the compile_commands.json of a configured build.
set -eu
cd "$(dirname "$0")/.."
build=$1
format=$(command -v clang-format-14 || command -v clang-format)
tidy_runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)

git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run -Werror

jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$tidy_runner" -p "$build" -quiet -j "$jobs" \
    "$(pwd)/(platform|gif|display|viewer|tools|tests|bench|fuzz)/" >"$log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 'error:' >&2 || cat "$log" >&2
  echo "check_style.sh: clang-tidy found the faults above" >&2
  exit 1
fi
echo "style: clang-format and clang-tidy clean"
