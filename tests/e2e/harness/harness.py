#!/usr/bin/env python3
"""The end-to-end cases that drive the built programs from outside, as a person does: the
displays in tmux, in real terminals and in windows under an X server of their own, a picture
arriving over a paced line, the memory a run takes, and dev.sh. Each case is one row of a table
in the modules named below, and one CTest test of the same name.

    harness.py --list
    harness.py NAME --lorimex PATH --gifgen PATH --screenshot-check PATH --window-close PATH
               --chafa-colours PATH --source-dir DIR --build-dir DIR [--sanitized 0|1]

--list prints every case as NAME TIMEOUT, one a line, for CMake to register. A case prints "ok"
and exits 0 when every check held; it exits 1 after saying what it saw when one did not, and 77
(CTest's skip) with the reason when its tools are missing here.
"""
import argparse
import sys

import arrival_cases
import devsh_cases
import memory_cases
import pixel_terminal_cases
import terminal_cases
import window_cases
from fixtures import SKIP_STATUS, Skip, require, run_case

TABLES = (terminal_cases.ROWS, window_cases.ROWS, pixel_terminal_cases.ROWS, arrival_cases.ROWS,
          memory_cases.ROWS, devsh_cases.ROWS)


def rows():
    every = [row for table in TABLES for row in table]
    names = [row.name for row in every]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        sys.exit(f"harness.py: cases named twice: {', '.join(duplicates)}")
    return every


def main():
    parser = argparse.ArgumentParser(description="runs one end-to-end case")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--list", action="store_true")
    for program in ("lorimex", "gifgen", "screenshot-check", "window-close", "chafa-colours"):
        parser.add_argument("--" + program)
    parser.add_argument("--source-dir")
    parser.add_argument("--build-dir")
    # 1 for a build with the sanitizers, whose own handler reports a SIGSEGV.
    parser.add_argument("--sanitized", type=int, choices=(0, 1), default=0)
    programs = parser.parse_args()
    if programs.list:
        for row in rows():
            print(row.name, row.timeout)
        return 0
    found = [row for row in rows() if row.name == programs.name]
    if not found:
        print(f"harness.py: no case {programs.name}", file=sys.stderr)
        return 2
    row = found[0]
    try:
        require(*row.needs)
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP_STATUS
    return run_case(row.name, lambda case: row.run(case, programs, row))


if __name__ == "__main__":
    sys.exit(main())
