#!/usr/bin/env python3
"""How long a headless run of LORIMEX takes from its start to its end, beside a plain giflib
program (bench/giflib_decode.c) on the same pictures.

    bench/start_up.py LORIMEX LORIMEX_GIFLIB_DECODE GIFGEN [RUNS]

LORIMEX runs with LORIMEX_DISPLAY=none and its mode's reply (0, or 4 for the photograph) in its
standard input; lorimex_giflib_decode decodes the same file. The pictures are a 1x1 one (the
start-up alone) and a 1024x768 photograph, made by GIFGEN (lorimex-gifgen). Each run is spawned
and waited for here, from this script, which itself takes a few milliseconds to spawn anything:
the difference between the two programs is what counts. The runs are interleaved and the table
gives the median of RUNS (default 300) of each, and LORIMEX's time beyond giflib's.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def spawn_time(command, stdin_bytes):
    read_end, write_end = os.pipe()
    os.write(write_end, stdin_bytes)
    os.close(write_end)
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, {"PATH": "/usr/bin:/bin",
                                                   "LORIMEX_DISPLAY": "none"},
                             file_actions=[(os.POSIX_SPAWN_DUP2, read_end, 0),
                                           (os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
        _, status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    os.close(read_end)
    if status != 0:
        sys.exit("%s ended with status %d" % (" ".join(command), status))
    return seconds


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    lorimex, giflib, gifgen = (os.path.abspath(a) for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 300
    work = tempfile.mkdtemp()
    pictures = [("1x1", ["flat", "1", "1"], b"0\n"),
                ("photo 1024x768", ["photo", "1024", "768"], b"4\n")]
    rows = []
    try:
        for label, kind, mode in pictures:
            picture = os.path.join(work, "picture.gif")
            subprocess.run([gifgen] + kind + [picture], check=True, stdout=subprocess.DEVNULL)
            cases = [("lorimex, headless", [lorimex, picture], mode),
                     ("lorimex_giflib_decode", [giflib, picture], b"")]
            times = {name: [] for name, _, _ in cases}
            for _ in range(runs):
                for name, command, stdin_bytes in cases:
                    times[name].append(spawn_time(command, stdin_bytes))
            medians = {name: statistics.median(times[name]) for name, _, _ in cases}
            for name, _, _ in cases:
                beyond = medians[name] - medians["lorimex_giflib_decode"]
                rows.append((label, name, 1000 * medians[name],
                             "%+.2f ms" % (1000 * beyond) if name != "lorimex_giflib_decode"
                             else ""))
    finally:
        shutil.rmtree(work)
    print("| picture | program | time (median of %d) | beyond giflib's |" % runs)
    print("|---|---|---:|---:|")
    for row in rows:
        print("| %s | %s | %.2f ms | %s |" % row)


main()
