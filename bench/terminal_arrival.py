#!/usr/bin/env python3
"""How soon the picture arrives in a terminal, LORIMEX beside chafa and timg.

    bench/terminal_arrival.py LORIMEX [RUNS]

Each program runs on a pty of 160 x 60 cells of 10 x 20 pixels (a 1600 x 1200 pixel terminal),
which is read as fast as it is written. LORIMEX shows samples/photo-1024x768.gif in mode 4 with
LORIMEX_TERMINAL set to each protocol; the time runs from the Enter after the mode to the last
byte before the program sits waiting for a key (no byte for 0.5 s). chafa and timg draw the
snapshot of the same run, scaled beforehand (nearest neighbour) to the very pixels LORIMEX draws,
on the cells LORIMEX's picture takes; their time runs from their start to their last byte. The
table gives the median time of RUNS runs (default 5) and the bytes of the last run: all of them,
and for LORIMEX those of the picture's own frame (without the black screen of the mode set).
Needs chafa, timg and ImageMagick's convert (Debian: chafa timg imagemagick).
"""
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

COLUMNS, ROWS, CELL_W, CELL_H = 160, 60, 10, 20
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples",
                      "photo-1024x768.gif")
QUIET = 0.5


def spawn(command, env):
    pid, master = pty.fork()
    if pid == 0:
        os.execvpe(command[0], command, env)
    fcntl.ioctl(master, termios.TIOCSWINSZ,
                struct.pack("HHHH", ROWS, COLUMNS, COLUMNS * CELL_W, ROWS * CELL_H))
    return pid, master


# What a local terminal answers at once, as xterm does: the largest sixel image (asked by
# XTSMGRAPHICS), the device attributes (a VT340's, with sixels), and what timg asks before it
# draws (the version, the status report, the background colour), without which it waits and then
# draws no pixels at all.
ANSWERS = ((b"\x1b[?2;1S", b"\x1b[?2;0;1000;1000S"), (b"\x1b[c", b"\x1b[?63;1;2;4;6;9;15;22c"),
           (b"\x1b[>q", b"\x1bP>|XTerm(379)\x1b\\"), (b"\x1b[5n", b"\x1b[0n"),
           (b"\x1b]11;?", b"\x1b]11;rgb:0000/0000/0000\x1b\\"))


def read_until(master, stop, quiet=None):
    """Reads until `stop(bytes so far)` or end of output or `quiet` seconds without a byte,
    answering the questions a terminal is asked. Returns the bytes and the time of the last
    byte."""
    data = bytearray()
    last = time.monotonic()
    while not stop(data):
        ready, _, _ = select.select([master], [], [], quiet if quiet else 5)
        if not ready:
            if quiet:
                break
            continue
        try:
            chunk = os.read(master, 1 << 20)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
        last = time.monotonic()
        for question, answer in ANSWERS:
            if question in chunk:
                os.write(master, answer)
    return bytes(data), last


def environment(extra):
    env = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/"),
           "TERM": "xterm-256color"}
    env.update(extra)
    return env


def lorimex_run(lorimex, protocol):
    pid, master = spawn([lorimex, SAMPLE], environment(
        {"LORIMEX_DISPLAY": "terminal", "LORIMEX_TERMINAL": protocol}))
    read_until(master, lambda d: b"like to use?" in d and d.endswith(b"> ") or b">" in d[-3:])
    start = time.monotonic()
    os.write(master, b"4\r")
    data, last = read_until(master, lambda d: False, quiet=QUIET)
    os.write(master, b"x")
    read_until(master, lambda d: False)
    os.waitpid(pid, 0)
    os.close(master)
    # The picture's own bytes: its frame, after the black one the mode set showed.
    begin = {"sixels": data.rfind(b"\x1bP"), "kitty": data.rfind(b"\x1b_Ga=T"),
             "symbols": data.rfind(b"\x1b[2J")}[protocol]
    return last - start, len(data), len(data) - begin


# How each protocol's picture starts: a program that fell back to another kind counts for nothing.
STARTS = {"kitty": b"\x1b_G", "sixels": b"\x1bP", "symbols": b"\x1b["}


def peer_run(command, protocol):
    start = time.monotonic()
    pid, master = spawn(command, environment({}))
    data, last = read_until(master, lambda d: False)
    os.waitpid(pid, 0)
    os.close(master)
    if STARTS[protocol] not in data or (protocol == "symbols" and b"\x1bP" in data):
        return None
    return last - start, len(data), len(data)


def sizes():
    """The pixels and cells LORIMEX's picture takes in each protocol at this terminal."""
    # kitty: the whole terminal at 4:3. Sixels: off the last row, within the 1000 x 1000 a
    # terminal keeps when it does not answer (as this pty does not). Symbols: every cell.
    # Symbols: the snapshot as it is, on every cell.
    return {"kitty": ((1600, 1200), (160, 60)),
            "sixels": ((1000, 750), (100, 38)),
            "symbols": (None, (160, 60))}


def main():
    lorimex = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for tool in ("chafa", "timg", "convert"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: apt-get install chafa timg imagemagick)" % tool)
    work = tempfile.mkdtemp()
    snapshot = os.path.join(work, "snapshot.png")
    subprocess.run([lorimex, SAMPLE], input=b"4\n", stdout=subprocess.DEVNULL, check=True,
                   env=environment({"LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": snapshot}))
    rows = []
    for protocol, (pixels, (cw, ch)) in sizes().items():
        pw, ph = pixels if pixels else (None, None)
        scaled = snapshot
        if pw is not None:
            scaled = os.path.join(work, "%s.png" % protocol)
            subprocess.run(["convert", snapshot, "-filter", "point", "-resize",
                            "%dx%d!" % (pw, ph), scaled], check=True)
        chafa_format = {"kitty": "kitty", "sixels": "sixels", "symbols": "symbols"}[protocol]
        timg_pixelation = {"kitty": "k", "sixels": "s", "symbols": "q"}[protocol]
        cases = [
            ("lorimex", lambda: lorimex_run(lorimex, protocol)),
            ("chafa", lambda: peer_run(["chafa", "-f", chafa_format, "-s", "%dx%d" % (cw, ch),
                                        "--animate=off", scaled], protocol)),
            ("timg", lambda: peer_run(["timg", "-p" + timg_pixelation, "-g%dx%d" % (cw, ch),
                                       "-U", scaled], protocol)),
        ]
        results = {name: [] for name, _ in cases}
        # Interleaved, so that a slow spell of the machine spreads over all three.
        for _ in range(runs):
            for name, run in cases:
                results[name].append(run())
        for name, _ in cases:
            if None in results[name]:
                rows.append((protocol, name, None, None, None))
                continue
            times = [r[0] for r in results[name]]
            rows.append((protocol, name, statistics.median(times)) + results[name][-1][1:])
    shutil.rmtree(work)
    print("| protocol | program | picture | time (median of %d) | bytes | picture's bytes |" % runs)
    print("|---|---|---|---:|---:|---:|")
    for protocol, name, seconds, count, picture in rows:
        pixels, cells = sizes()[protocol]
        size = "%dx%d pixels" % pixels if pixels else "%dx%d cells" % cells
        if seconds is None:
            print("| %s | %s | %s | draws none | | |" % (protocol, name, size))
            continue
        print("| %s | %s | %s | %.3f s | %d | %d |" % (protocol, name, size, seconds, count,
                                                       picture))


main()
