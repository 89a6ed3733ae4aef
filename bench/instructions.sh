#!/bin/sh
# Instructions per pixel for LORIMEX and giflib on the benchmark's pictures, counted by callgrind:
# a measure that does not move with the machine's load or clock, beside the timed table.
#
#   bench/instructions.sh BENCH [TEXT]
#
# BENCH is the built lorimex_bench; TEXT limits the cases to those whose name holds it (all of
# them take about a minute under callgrind). Needs valgrind.
set -eu
bench=$1
filter=${2:-}
command -v valgrind >/dev/null 2>&1 || { echo "instructions.sh: valgrind is not installed" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
if ! valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/out" \
    "$bench" "--instructions=$filter" >"$dir/stdout" 2>"$dir/log"; then
  cat "$dir/stdout" "$dir/log" >&2
  exit 1
fi

# One dump per decode, numbered in the order of the decodes: LORIMEX, then giflib, case by case.
count=$(ls "$dir" | grep -c '^out\.[0-9][0-9]*$' || true)
[ "$count" -gt 0 ] || { echo "instructions.sh: no case matches \"$filter\"" >&2; exit 1; }
i=1
while [ "$i" -le "$count" ]; do
  grep -a -h -E '^(desc: Trigger: Client Request:|totals:)' "$dir/out.$i"
  i=$((i + 1))
done | awk '
  /^desc:/ { name = $NF; next }
  /^totals:/ {
    split(name, part, "/")
    key = part[2] "/" part[3] "/" part[4]
    split(part[3], size, "x")
    per_pixel = $2 / (size[1] * size[2])
    if (part[1] == "lorimex") { order[++cases] = key; ours[key] = per_pixel }
    else theirs[key] = per_pixel
  }
  END {
    print "| case | LORIMEX instructions/px | giflib instructions/px | LORIMEX / giflib |"
    print "|---|---:|---:|---:|"
    for (i = 1; i <= cases; ++i) {
      key = order[i]
      printf "| %s | %.1f | %.1f | %.2f |\n", key, ours[key], theirs[key], ours[key] / theirs[key]
    }
  }'
