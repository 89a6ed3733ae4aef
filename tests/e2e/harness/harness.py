#!/usr/bin/env python3
"""The end-to-end cases that drive the built programs from outside, as a person does: the
displays in tmux, in real terminals and in windows under an X server of their own, the monitor
as a person sees it there, a picture arriving over a paced line, the memory a run takes, the
install and the Debian package, and dev.sh. Each case is one row of a table in the modules named
below, and one CTest test of the same name.

    harness.py --list
    harness.py NAME --lorimex PATH --gifgen PATH --screenshot-check PATH --window-close PATH
               --window-storm PATH --chafa-colours PATH --cmake PATH --source-dir DIR --build-dir DIR
               --project-version VERSION [--sanitized 0|1]

--list prints every case, one a line, for CMake to register, as NAME TIMEOUT and then, when the
case has them, sets-up=FIXTURE,... (the CTest fixtures it sets up) and requires=FIXTURE,... (those
it requires). A case prints "ok" and exits 0 when every check held; it exits 1 after saying what
it saw when one did not, and 77 (CTest's skip) with the reason when its tools are missing here.
"""
import argparse
import sys

import arrival_cases
import devsh_cases
import install_cases
import konsole_cases
import memory_cases
import monitor_cases
import pixel_terminal_cases
import resize_cases
import soak_cases
import storm_cases
import terminal_cases
import wayland_cases
import window_cases
from fixtures import SKIP_STATUS, Skip, require, run_case

TABLES = (terminal_cases.ROWS, window_cases.ROWS, pixel_terminal_cases.ROWS, arrival_cases.ROWS,
          memory_cases.ROWS, devsh_cases.ROWS, install_cases.ROWS, monitor_cases.ROWS,
          wayland_cases.ROWS, storm_cases.ROWS, konsole_cases.ROWS, resize_cases.ROWS,
          soak_cases.ROWS)


def rows():
    every = [row for table in TABLES for row in table]
    names = [row.name for row in every]
    duplicates = sorted({name for name in names if names.count(name) > 1})
    if duplicates:
        sys.exit(f"harness.py: cases named twice: {', '.join(duplicates)}")
    set_up = {fixture for row in every for fixture in row.sets_up}
    orphans = sorted({f"{row.name} ({fixture})" for row in every for fixture in row.requires
                      if fixture not in set_up})
    if orphans:
        sys.exit(f"harness.py: cases require fixtures no case sets up: {', '.join(orphans)}")
    return every


def listed(row):
    """ROW as --list prints it."""
    words = [row.name, str(row.timeout)]
    for key, fixtures in (("sets-up", row.sets_up), ("requires", row.requires)):
        if fixtures:
            words.append(f"{key}={','.join(fixtures)}")
    return " ".join(words)


def main():
    parser = argparse.ArgumentParser(description="runs one end-to-end case")
    parser.add_argument("name", nargs="?")
    parser.add_argument("--list", action="store_true")
    for program in ("lorimex", "gifgen", "screenshot-check", "window-close", "window-storm",
                    "chafa-colours", "cmake"):
        parser.add_argument("--" + program)
    parser.add_argument("--source-dir")
    parser.add_argument("--build-dir")
    # The project's version, which the package's name and control fields carry.
    parser.add_argument("--project-version")
    # 1 for a build with the sanitizers, whose own handler reports a SIGSEGV.
    parser.add_argument("--sanitized", type=int, choices=(0, 1), default=0)
    programs = parser.parse_args()
    if programs.list:
        for row in rows():
            print(listed(row))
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
