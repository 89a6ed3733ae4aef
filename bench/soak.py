#!/usr/bin/env python3
"""The soak: RUNS runs in a row of LORIMEX over the shared corpus's pictures in each display,
each ended by its key, with the peak memory of every run and the memory of what shows them.

    bench/soak.py LORIMEX [RUNS] [DISPLAY...]

DISPLAY is window (under openbox on Xvfb), xterm (sixels, as a VT340), kitty or tmux (symbols);
all four by default, RUNS 500 (a whole number of 5 rounds). The pictures are the well-formed ones
of the folder LORIMEX_TEST_CORPUS names (the repository's samples without it), each in a mode
its screen fits in. The code is the suite's soak rows' (tests/e2e/harness/soak.py), which run 50;
a display whose runs do not all end 0, whose peaks are not flat or whose terminal grows fails
as there, with what it saw. Prints a table of the figures.

Needs Xvfb, openbox, xdotool, xterm, kitty, tmux and GNU time (Debian: xvfb openbox xdotool
xterm kitty tmux time).
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "harness"))

from fixtures import Case, Failure  # noqa: E402 (the harness's folder is on the path first)
from soak import ROUNDS, soak, summary  # noqa: E402

DISPLAYS = ("window", "xterm", "kitty", "tmux")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lorimex = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    displays = sys.argv[3:] or DISPLAYS
    source_dir = os.path.join(HERE, "..")
    rows = []
    failed = False
    for display in displays:
        with Case("soak-" + display) as case:
            try:
                figures = soak(case, display, lorimex, source_dir, runs)
            except Failure as failure:
                print(f"{display}: FAILED while {case.step}: {failure}", file=sys.stderr)
                case.diagnose()
                failed = True
                continue
        print(summary(figures), file=sys.stderr)
        rows.append(figures)
    each = runs // ROUNDS
    print(f"| display | runs | peak, min / median / max | largest, first {each} | "
          f"largest, last {each} | what shows them, after {each} / at the end |")
    print("|---|---:|---:|---:|---:|---:|")
    for f in rows:
        peaks = f["peaks"]
        print(f"| {f['display']} | {f['runs']} | {min(peaks):,} / "
              f"{statistics.median(peaks):,.0f} / {max(peaks):,} KiB | "
              f"{f['first_round_max']:,} KiB | {f['last_round_max']:,} KiB | {f['shower']}: "
              f"{f['shower_kib'][0]:,} / {f['shower_kib'][1]:,} KiB |")
    return 1 if failed else 0


sys.exit(main())
