"""Runs the program once for each line of a plan, one run after the other, in whatever terminal
this runs in (or in none), and says how each went.

    soak_driver.py PLAN LOG [--stay] [NAME=VALUE...] -- LORIMEX

Run in the case's directory. Each line of PLAN is "MODE<tab>PICTURE". Each run has the mode's
reply in its standard input, so that its key comes from the terminal (or its window), and runs
under GNU time, which reports the run's peak resident memory. LOG gets "start I PID" once run I
is started (PID is GNU time's, whose one child is the program), "end I STATUS PEAK_KIB" when it
has ended, and "finished" after the last. What a run writes to standard error is added to
errors.txt under a line naming the run. With --stay it writes size.txt first, as terminal_run.py
does, and waits to be ended after the last run, so that the terminal stays up to be measured.
"""
import fcntl
import os
import struct
import subprocess
import sys
import termios

GNU_TIME = "/usr/bin/time"


def say(log, line):
    log.write(line + "\n")
    log.flush()


def peak_kib(path):
    """GNU time's %M, the last line of its report (a status line may come before it)."""
    try:
        with open(path) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return -1


def main():
    split = sys.argv.index("--")
    plan, log_name = sys.argv[1:3]
    words = sys.argv[3:split]
    stay = "--stay" in words
    settings = dict(word.split("=", 1) for word in words if word != "--stay")
    lorimex = sys.argv[split + 1]
    if stay:
        rows, columns, width, height = struct.unpack(
            "HHHH", fcntl.ioctl(1, termios.TIOCGWINSZ, b"\0" * 8))
        with open("size.txt.new", "w") as f:
            f.write(f"{columns} {rows} {width} {height}\n")
        os.rename("size.txt.new", "size.txt")
    with open(plan) as f:
        runs = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
    env = {**os.environ, **settings}
    with open(log_name, "a") as log, open("errors.txt", "ab") as errors:
        for number, (mode, picture) in enumerate(runs):
            with open("err.txt", "wb") as err:
                run = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", "peak.txt", lorimex, picture],
                                       stdin=subprocess.PIPE, stderr=err, env=env)
                say(log, f"start {number} {run.pid}")
                run.stdin.write(f"{mode}\n".encode())
                run.stdin.close()
                status = run.wait()
            with open("err.txt", "rb") as err:
                said = err.read()
            if said:
                errors.write(f"--- run {number}, mode {mode}, {picture}:\n".encode() + said)
                errors.flush()
            say(log, f"end {number} {status} {peak_kib('peak.txt')}")
        say(log, "finished")
    if stay:
        os.execvp("sleep", ["sleep", "600"])


main()
