#!/bin/sh
# A headless run maps none of the display libraries: they come with the display module, which is
# loaded only when a window or terminal display is tried. The dynamic loader's own trace
# (LD_DEBUG=libs) tells which libraries a run initialised; the run under `auto`, which tries the
# window, must show the module and SDL2 in the same trace, or the trace says nothing.
#
#   headless_libraries_test.sh LORIMEX GIFGEN
set -eu
lorimex=$1
gifgen=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
"$gifgen" photo 320 200 "$dir/photo.gif"

# The libraries a run with LORIMEX_DISPLAY=$1 initialised, one a line. No window system and no
# terminal answer, so `auto` ends headless too after trying them.
libraries() {
  if ! printf '0\n\n' | env -u LORIMEX_ADAPTER -u LORIMEX_SNAPSHOT -u LORIMEX_TERMINAL -u DISPLAY \
      -u WAYLAND_DISPLAY LORIMEX_DISPLAY="$1" LD_DEBUG=libs LD_DEBUG_OUTPUT="$dir/$1" \
      "$lorimex" "$dir/photo.gif" >"$dir/$1.out" 2>"$dir/$1.err"; then
    echo "FAIL: lorimex with LORIMEX_DISPLAY=$1 did not end with status 0" >&2
    cat "$dir/$1.err" >&2
    exit 1
  fi
  cat "$dir/$1".* | sed -n 's/.*calling init: //p'
}

display_libraries='libSDL2|libchafa|libX11|libglib|lorimex_display_backends'

auto=$(libraries auto)
if ! printf '%s\n' "$auto" | grep -q 'lorimex_display_backends' ||
    ! printf '%s\n' "$auto" | grep -q 'libSDL2'; then
  echo "FAIL: the run under auto shows no display module and no SDL2 in the loader's trace:" >&2
  printf '%s\n' "$auto" >&2
  exit 1
fi

none=$(libraries none)
if printf '%s\n' "$none" | grep -E "$display_libraries"; then
  echo "FAIL: the headless run loaded the display libraries above" >&2
  exit 1
fi
echo "headless run: $(printf '%s\n' "$none" | wc -l) libraries, none of the displays'"
