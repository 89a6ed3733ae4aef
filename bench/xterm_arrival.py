#!/usr/bin/env python3
"""How soon the picture is on the screen of a real pixel terminal, LORIMEX beside chafa and timg.

    bench/xterm_arrival.py LORIMEX [RUNS]

An X server of its own (Xvfb, as bench/window_arrival.py starts it) and on it one xterm, a VT340
that draws sixels, of 100 x 40 cells with a black background, whose shell runs each command the
benchmark hands it and clears the screen after it. LORIMEX shows samples/photo-1024x768.gif in
mode 4 with the mode's reply already in its standard input; chafa draws LORIMEX's snapshot of
the same run, scaled beforehand (nearest neighbour) to the very pixels LORIMEX's sixel picture
takes on the screen, on as many cells. The time runs from the command handed to the shell to the
picture on the screen: 400 points on a 20 x 20 grid over the picture's own place, read from the
X server with 2 ms between looks, of which 95% show what they show once the picture has settled
(as in bench/window_arrival.py). Where each program's picture lands and what it settles on is
learned from one untimed run of each first; the runs are interleaved, and the table gives the
median of RUNS runs (default 9). Debian's timg 1.4.5 is built without sixels: it is named in the
table without a time.

Needs Xvfb, openbox, xterm, xdotool, x11-utils, chafa and ImageMagick's convert (Debian: xvfb
openbox xterm xdotool x11-utils chafa imagemagick).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_arrival as wa  # noqa: E402  (its X connection and server)

COLUMNS, ROWS = 100, 40
BORDER = 2
PICTURE = os.path.join(wa.SAMPLES, "photo-1024x768.gif")
MODE = 4
# Reads one command a line from the pipe named first and runs it.
RUNNER = r"""exec 3<>"$1"
while read -r line <&3; do
  eval "$line"
done
"""
# Between runs: the screen cleared, and what the terminal answered a program that has ended (chafa
# asks it things and does not wait for all the answers) thrown away, or the next program would
# take it for keys typed ahead.
CLEAR = (r"sleep 0.2; python3 -c 'import termios; termios.tcflush(0, termios.TCIFLUSH)'; "
         r"printf '\033[H\033[2J\033[3J'")


class Xterm:
    def __init__(self, work, env):
        self.work = work
        self.env = env
        self.fifo = os.path.join(work, "commands")
        os.mkfifo(self.fifo)
        runner = os.path.join(work, "runner.sh")
        with open(runner, "w") as out:
            out.write(RUNNER)
        # As the tests' xterm: a VT340 with 256 colour registers and its default sixel limit.
        self.process = subprocess.Popen(
            ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
             "-xrm", "XTerm*numColorRegisters: 256", "-xrm", "XTerm*maxGraphicSize: 1000x1000",
             "-xrm", "XTerm*internalBorder: %d" % BORDER, "-bw", "0", "-bg", "black",
             "-fg", "white", "-cr", "black", "-T", "lorimex-bench", "-geometry", "%dx%d+0+0" % (COLUMNS, ROWS),
             "-e", "sh", runner, self.fifo],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.commands = open(self.fifo, "w")
        self.area = None
        deadline = time.monotonic() + wa.TIMEOUT
        while self.area is None and time.monotonic() < deadline:
            time.sleep(0.1)
            self.area = wa.window_area(env, "xterm")
        if self.area is None:
            sys.exit("xterm showed no window")
        x, y, width, height = self.area
        self.cell = ((width - 2 * BORDER) // COLUMNS, (height - 2 * BORDER) // ROWS)

    def run(self, command):
        """Hands the shell COMMAND, started in the background so that it can be ended."""
        pid_file = os.path.join(self.work, "pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        self.commands.write("%s & echo $! > %s; wait\n" % (command, pid_file))
        self.commands.flush()
        return pid_file

    def clear(self):
        self.commands.write(CLEAR + "\n")
        self.commands.flush()

    def stop(self):
        self.commands.close()
        self.process.terminate()
        self.process.wait()


def end(pid_file):
    """Ends the command of that run, once it has said its number; one that ended by itself is
    left alone."""
    deadline = time.monotonic() + 5
    while not os.path.exists(pid_file) or os.path.getsize(pid_file) == 0:
        if time.monotonic() > deadline:
            return
        time.sleep(0.01)
    with open(pid_file) as number:
        pid = int(number.read())
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass


def picture_box(x, area):
    """Where the picture is: the box around every pixel that is not the black background, read
    every other pixel."""
    ax, ay, width, height = area
    rows = [(y, ax, list(range(ax, ax + width, 2))) for y in range(ay, ay + height, 2)]
    values = []
    # In pieces, so that no one request asks the server for too much at once.
    for i in range(0, len(rows), 50):
        values.append(x.pixels(rows[i:i + 50]))
    left, top, right, bottom = None, None, None, None
    index = 0
    for piece in values:
        step = len(rows[0][2])
        for row_start in range(0, len(piece), step):
            y = rows[index][0]
            index += 1
            for i, value in enumerate(piece[row_start:row_start + step]):
                if value != 0:
                    px = ax + 2 * i
                    left = px if left is None else min(left, px)
                    right = px if right is None else max(right, px)
                    top = y if top is None else min(top, y)
                    bottom = y
    if left is None:
        return None
    return (left, top, right - left + 2, bottom - top + 2)


class Program:
    def __init__(self, name, command, ends_itself):
        self.name, self.command, self.ends_itself = name, command, ends_itself
        self.points = None
        self.final = None
        self.box = None


def settled(x, points):
    values = x.pixels(points)
    while True:
        time.sleep(1.0)
        again = x.pixels(points)
        if again == values:
            return values
        values = again


def learn(x, term, program):
    pid_file = term.run(program.command)
    whole = wa.grid(term.area)
    settled(x, whole)
    program.box = picture_box(x, term.area)
    if program.box is None:
        sys.exit("%s drew nothing" % program.name)
    program.points = wa.grid(program.box)
    program.final = x.pixels(program.points)
    if not program.ends_itself:
        end(pid_file)
    term.clear()
    # The terminal redraws its own screen after the picture: a little longer.
    wa.wait_gone(x, program, settle=0.2)


def timed(x, term, program):
    wa.wait_gone(x, program, settle=0.2)
    start = time.monotonic()
    pid_file = term.run(program.command)
    seconds = None
    while time.monotonic() - start < wa.TIMEOUT:
        if wa.share_shown(x, program) >= wa.SHARE:
            seconds = time.monotonic() - start
            break
        time.sleep(wa.LOOK_PAUSE)
    if not program.ends_itself:
        end(pid_file)
    term.clear()
    return seconds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lorimex = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    for tool in ("Xvfb", "openbox", "xterm", "xdotool", "xwininfo", "xprop", "chafa", "convert"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: apt-get install xvfb openbox xterm xdotool x11-utils "
                     "chafa imagemagick)" % tool)
    work = tempfile.mkdtemp()
    number, xvfb, wm = wa.start_x_server(work)
    x = wa.XConnection(number)
    env = {"PATH": os.environ["PATH"], "HOME": work, "DISPLAY": ":%d" % number,
           "TERM": "xterm-256color"}
    term = None
    try:
        term = Xterm(work, env)
        snapshot = os.path.join(work, "snapshot.png")
        mode_file = os.path.join(work, "mode")
        with open(mode_file, "w") as out:
            out.write("%d\n" % MODE)
        subprocess.run([lorimex, PICTURE], input=b"%d\n" % MODE, stdout=subprocess.DEVNULL,
                       check=True, env=dict(env, LORIMEX_DISPLAY="none", LORIMEX_SNAPSHOT=snapshot))
        viewer = Program("lorimex", "LORIMEX_DISPLAY=terminal %s %s < %s" % (lorimex, PICTURE,
                                                                            mode_file), False)
        learn(x, term, viewer)
        _, _, width, height = viewer.box
        scaled = os.path.join(work, "scaled.png")
        subprocess.run(["convert", snapshot, "-filter", "point", "-resize",
                        "%dx%d!" % (width, height), scaled], check=True)
        cells = (-(-width // term.cell[0]), -(-height // term.cell[1]))
        peer = Program("chafa", "chafa -f sixels -s %dx%d --animate=off %s" % (cells + (scaled,)),
                       True)
        learn(x, term, peer)
        programs = [viewer, peer]
        results = {p.name: [] for p in programs}
        for _ in range(runs):
            for program in programs:
                results[program.name].append(timed(x, term, program))
    finally:
        if term is not None:
            term.stop()
        wa.stop_x_server(x, xvfb, wm)
        shutil.rmtree(work)
    medians = {n: None if None in t else statistics.median(t) for n, t in results.items()}
    print("xterm of %dx%d cells of %dx%d pixels, sixels" % ((COLUMNS, ROWS) + term.cell))
    print("| program | picture on the screen | time to picture (median of %d) | to chafa |" % runs)
    print("|---|---|---:|---:|")
    for program in programs:
        seconds = medians[program.name]
        shown = "no picture" if seconds is None else "%.3f s" % seconds
        ratio = ("" if seconds is None or medians["chafa"] is None
                 else "%.2f" % (seconds / medians["chafa"]))
        print("| %s | %dx%d pixels | %s | %s |" % ((program.name,) + program.box[2:] +
                                                   (shown, ratio)))
    print("| timg | (Debian's timg 1.4.5 draws no sixels) | | |")


if __name__ == "__main__":
    main()
