#!/bin/sh
# The decoder holds one line of the picture and never the file or the image, so a headless run on
# a 4000x3000 picture in mode 6 may take at most 4 MiB more memory at its peak than a run on a 1x1
# picture. The large picture is noise, whose file (16 MB) is as large as the image (12 MB): a copy
# of either would show.
#
#   peak_memory_test.sh LORIMEX GIFGEN
set -eu
lorimex=$1
gifgen=$2
allowed_kib=4096

# GNU time, not the shell's keyword: it reports the peak of the program it starts, which it forks
# from itself, a small process, so nothing of a larger parent is counted.
gnu_time=/usr/bin/time
if [ ! -x "$gnu_time" ]; then
  echo "skipped: GNU time ($gnu_time) is not installed"
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
"$gifgen" noise 4000 3000 "$dir/large.gif"
"$gifgen" noise 1 1 "$dir/small.gif"

# Peak resident memory in KiB of a run that picks mode 6 and then a key.
peak() {
  if ! printf '6\n\n' | env -u LORIMEX_ADAPTER -u LORIMEX_SNAPSHOT -u LORIMEX_TERMINAL \
      LORIMEX_DISPLAY=none "$gnu_time" -f %M -o "$dir/$1.peak" "$lorimex" "$dir/$1.gif" \
      >"$dir/$1.out" 2>"$dir/$1.err"; then
    echo "FAIL: lorimex on the $1 picture did not end with status 0" >&2
    cat "$dir/$1.err" >&2
    exit 1
  fi
  tail -n 1 "$dir/$1.peak"
}

small=$(peak small)
large=$(peak large)
echo "peak resident memory: $small KiB for 1x1, $large KiB for 4000x3000"
if [ $((large - small)) -gt "$allowed_kib" ]; then
  echo "FAIL: the 4000x3000 picture took $((large - small)) KiB more, above $allowed_kib KiB" >&2
  exit 1
fi
