#!/usr/bin/env bash
# Sets up, builds and runs LORIMEX on a Debian machine.
#
#   ./dev.sh view [FILE]   install what is missing, build the viewer, and show FILE (default: a bundled sample)
#   ./dev.sh test          install what is missing, build everything, and run the whole test suite
#   ./dev.sh package       install what is missing, and build the Debian package with
#                          dpkg-buildpackage; the .deb and its .changes end up in build-package/
#   ./dev.sh bench         install what is missing, build, and time the picture's arrival in a
#                          window and in terminals beside other viewers (docs/PERFORMANCE.md)
#   ./dev.sh help          this text
#
# Missing Debian packages are installed as root, or through sudo; otherwise the apt-get line
# needed is printed and nothing else happens. The build goes to build/ in the checkout, or to
# LORIMEX_BUILD_DIR; what the build says goes to dev.log there.
set -euo pipefail

# The script works from wherever it is called: FILE is the caller's, the rest is the checkout's.
root=$(cd "$(dirname "$0")" && pwd)
sample=$root/samples/photo-320x200.gif
build_dir=${LORIMEX_BUILD_DIR:-$root/build}

# What building needs, and what the test suite needs on top of it.
build_packages=(cmake g++ ninja-build pkg-config libpng-dev libsdl2-dev libx11-dev libxcb1-dev
                libwayland-dev libchafa-dev libncurses-dev libgtest-dev libgif-dev zlib1g-dev psf-unifont)
test_packages=(libbenchmark-dev clang clang-format clang-tidy tmux xvfb xdotool time openbox x11-utils
               xterm kitty x11-apps imagemagick python3 ncurses-term foot-terminfo kitty-terminfo
               groff-base man-db build-essential dpkg-dev debhelper file lintian libsixel-dev
               sway foot weston grim wtype)
# Terminals the tests drive where the release has them (Debian 13 has no mlterm); without one,
# its cases are skipped and say why.
optional_test_packages=(mlterm konsole)
# What the Debian package needs on top of building: dpkg-buildpackage (which checks for
# build-essential) and debhelper, and the terminfo entries and the sixel decoder that its
# build-time tests read.
package_packages=(build-essential dpkg-dev debhelper ncurses-term foot-terminfo kitty-terminfo
                  libsixel-dev)

# What the arrival benchmarks need on top of building: the X server, window manager and terminal
# that the tests use too, and the viewers they run LORIMEX beside (feh, sxiv, chafa, timg), which
# no test needs.
bench_packages=(xvfb openbox xdotool x11-utils xterm feh sxiv chafa timg imagemagick python3)

say() { echo "$*" >&2; }

# The test packages whose names carry a version that differs between Debian releases: the runtime
# of the clang that `clang` is (libFuzzer and the sanitizers, libclang-rt-N-dev), N read from clang
# once it is installed, else from apt's lists (the package clang depends on clang-N). Nothing is
# printed while neither knows N: the caller asks again after installing clang.
versioned_test_packages() {
  local major
  if major=$(clang -dumpversion 2>/dev/null); then
    major=${major%%.*}
  else
    major=$(apt-cache depends clang 2>/dev/null |
      sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
  return 0
}

# run_logged LOG WHAT COMMAND...: the command's output goes to LOG only; if it fails, the end of
# LOG is shown and the script stops.
run_logged() {
  local log=$1 what=$2
  shift 2
  "$@" >>"$log" 2>&1 || fail "$log" "$what"
}

# begin_log LOG: a log holds what one run of the script did; the first use in a run empties it.
logs_begun=" "
begin_log() {
  case $logs_begun in
    *" $1 "*) ;;
    *)
      mkdir -p "$(dirname "$1")"
      : >"$1"
      logs_begun+="$1 "
      ;;
  esac
}

fail() {
  say "dev.sh: $2 failed; the log is $1. Its end:"
  tail -n 25 "$1" | sed 's/^/  /' >&2
  exit 1
}

# A controlling terminal, where sudo can ask for a password.
has_terminal() { { : </dev/tty; } 2>/dev/null; }

apt_updated=
install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    # Without a terminal sudo can only be used if it asks for nothing; with one it may ask.
    if command -v sudo >/dev/null 2>&1 &&
      { sudo -n true 2>/dev/null || { has_terminal && sudo -v; }; }; then
      as_root=(sudo)
    else
      say "LORIMEX needs these Debian packages; as root, run:"
      say "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
  fi
  local log=$build_dir/dev.log
  begin_log "$log"
  say "== installing ${#missing[@]} Debian packages: ${missing[*]} (the log is $log)"
  # Once a run: a second install in the same run finds the lists as fresh as the first did.
  if [ -z "$apt_updated" ]; then
    run_logged "$log" "apt-get update" "${as_root[@]}" apt-get update
    apt_updated=yes
  fi
  run_logged "$log" "installing the packages" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# install_available PACKAGE...: those of them that the release offers, as install_missing does.
install_available() {
  local offered=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
    # Read whole before matching: grep -q leaving at its match would end apt-cache with SIGPIPE,
    # which pipefail counts as the pipeline failing.
    local policy
    policy=$(apt-cache policy "$package" 2>/dev/null || true)
    grep -q '^ *Candidate: [^(]' <<<"$policy" && offered+=("$package")
  done
  [ ${#offered[@]} -eq 0 ] || install_missing "${offered[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

# build DIR WHAT [-DNAME=VALUE...] [-- TARGET]: configures DIR if it never was, or if its cache
# holds another value for one of the options, then builds TARGET (default: everything). A tree
# already configured is otherwise left alone: view and test share it, and an option set back and
# forth would rebuild everything each time.
build() {
  local dir=$1 what=$2
  shift 2
  local options=() target=()
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then
      target=(--target "$2")
      break
    fi
    options+=("$1")
    shift
  done
  local log=$dir/dev.log
  begin_log "$log"
  local announced=
  if [ -f "$dir/CMakeCache.txt" ] && { [ -f "$dir/build.ninja" ] || [ -f "$dir/Makefile" ]; }; then
    local changed=()
    for option in "${options[@]}"; do
      local name=${option#-D}
      name=${name%%=*}
      grep -Eq "^$name(:[A-Z]+)?=${option#*=}\$" "$dir/CMakeCache.txt" || changed+=("$option")
    done
    if [ ${#changed[@]} -gt 0 ]; then
      say "== configuring $dir for ${changed[*]} (the log is $log)"
      run_logged "$log" "configuring" cmake -S "$root" -B "$dir" "${changed[@]}"
    fi
  else
    say "== configuring $dir and building $what (the log is $log)"
    announced=yes
    run_logged "$log" "configuring" cmake -S "$root" -B "$dir" -G Ninja \
      "${options[@]}"
  fi
  # The build is named once it shows it has work, with its number of steps; a tree that is up to
  # date says nothing.
  local line
  cmake --build "$dir" -j "$jobs" "${target[@]}" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -z "$announced" ] && [[ $line =~ ^\[[0-9]+/([0-9]+)\]\ (Building|Linking) ]]; then
      say "== building $what (${BASH_REMATCH[1]} steps; the log is $log)"
      announced=yes
    fi
  done || fail "$log" "building $what"
}

# run_suite BUILD_DIR [VAR=VALUE...]: the whole suite in parallel. The display tests start X
# servers, terminals and windows side by side, a few dozen at once on a loaded machine; one of them
# has been seen, rarely, to miss a server that had answered moments before. A test that fails is
# run once more on its own: one that fails again fails the suite, and one that passes is named.
run_suite() {
  local dir=$1
  shift
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$jobs") && return 0
  say "== the failed tests once more, one at a time"
  (cd "$dir" && env "$@" ctest --output-on-failure --rerun-failed) || exit 1
  say "dev.sh: the tests that failed above passed on their own: look at them if they fail again"
}

# The comment block at the top, without its marks.
usage() { sed -n '2,/^[^#]/p' "$0" | sed -n 's/^# \{0,1\}//p'; }

werror_option=()
[ -n "${CI:-}" ] && werror_option=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

case "${1:-}" in
  view)
    install_missing "${build_packages[@]}"
    build "$build_dir" lorimex -- lorimex
    shift
    [ $# -eq 0 ] && set -- "$sample"
    exec "$build_dir/viewer/lorimex" "$@"
    ;;
  test)
    # shellcheck disable=SC2046 # one word per package
    install_missing "${build_packages[@]}" "${test_packages[@]}" $(versioned_test_packages)
    # shellcheck disable=SC2046
    install_missing $(versioned_test_packages)
    install_available "${optional_test_packages[@]}"
    build "$build_dir" everything -DLORIMEX_BENCH=ON "${werror_option[@]}"
    run_suite "$build_dir"
    say "== the style: clang-format and clang-tidy"
    "$root/tools/check_style.sh" "$build_dir"
    say "== the same suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    build "$build_dir-asan" "everything under the sanitizers" -DLORIMEX_SANITIZE=ON "${werror_option[@]}"
    run_suite "$build_dir-asan" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
    # The fuzz run keeps what its tools print in its logs and says only how it ended.
    if [ -x "$root/fuzz/run.sh" ]; then
      say "== the bounded fuzz run: the fuzz targets are built, then the decoder's run for 2 million" \
        "inputs, the terminal answers' for at most a minute and the encoders' for at most 90 s" \
        "(about 6 minutes on 2 cores, at most 13; the logs are in build-fuzz/)"
      "$root/fuzz/run.sh"
    fi
    ;;
  bench)
    install_missing "${build_packages[@]}" "${bench_packages[@]}"
    build "$build_dir" lorimex -- lorimex
    say "== the picture in a window, beside feh and sxiv"
    python3 "$root/bench/window_arrival.py" "$build_dir/viewer/lorimex"
    say "== the picture in xterm's sixels, beside chafa"
    python3 "$root/bench/xterm_arrival.py" "$build_dir/viewer/lorimex"
    say "== the picture's bytes to a terminal, beside chafa and timg"
    python3 "$root/bench/terminal_arrival.py" "$build_dir/viewer/lorimex"
    ;;
  package)
    install_missing "${build_packages[@]}" "${package_packages[@]}"
    package_dir=$root/build-package
    log=$package_dir/dev.log
    begin_log "$log"
    # dpkg-buildpackage writes the package beside the source tree it builds, so it builds a copy
    # of the checkout (as it stands, without its build trees) in a directory of its own.
    scratch=$(mktemp -d -t lorimex-package.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    mkdir "$scratch/lorimex"
    tar -C "$root" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . |
      tar -C "$scratch/lorimex" -xf -
    say "== building the Debian package with dpkg-buildpackage (the log is $log)"
    run_logged "$log" "dpkg-buildpackage" \
      sh -c 'cd "$1" && dpkg-buildpackage -us -uc -b -j"$2"' sh "$scratch/lorimex" "$jobs"
    rm -f "$package_dir"/*.deb "$package_dir"/*.changes "$package_dir"/*.buildinfo
    cp "$scratch"/*.deb "$scratch"/*.changes "$scratch"/*.buildinfo "$package_dir"/
    for made in "$package_dir"/*.deb; do say "== made ${made#"$root"/}"; done
    ;;
  help | -h | --help)
    usage
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac
