#!/usr/bin/env bash
# Sets up, builds and runs LORIMEX on a Debian machine.
#
#   ./dev.sh view [FILE]   install what is missing, build, and show FILE (default: a bundled sample)
#   ./dev.sh test          install what is missing, build, and run the whole test suite
#
# Missing Debian packages are installed as root, or through sudo; otherwise the one apt-get line
# needed is printed and nothing else happens.
set -euo pipefail
cd "$(dirname "$0")"

sample=samples/photo-320x200.gif

# What building needs, and what the test suite needs on top of it.
build_packages=(cmake g++ ninja-build pkg-config libpng-dev libsdl2-dev libx11-dev libchafa-dev
                libgtest-dev libgif-dev)
test_packages=(libbenchmark-dev clang libclang-rt-14-dev tmux xvfb xdotool time xterm x11-apps
               imagemagick python3)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive $line
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update
    sudo DEBIAN_FRONTEND=noninteractive $line
  else
    echo "LORIMEX needs these Debian packages; as root, run:" >&2
    echo "  $line" >&2
    exit 1
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)

# build DIR [cmake options...]
build() {
  local dir=$1
  shift
  local werror=OFF
  [ -n "${CI:-}" ] && werror=ON
  cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  view)
    install_missing "${build_packages[@]}"
    build build
    shift
    exec build/viewer/lorimex "${1:-$sample}"
    ;;
  test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build build -DLORIMEX_BENCH=ON
    (cd build && ctest --output-on-failure -j "$jobs")
    echo "== the same suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-asan -DLORIMEX_SANITIZE=ON
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    if [ -x fuzz/run.sh ]; then
      echo "== the bounded fuzz run"
      fuzz/run.sh
    fi
    ;;
  *)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
