#!/usr/bin/env python3
"""How soon the picture is on the screen in a window, LORIMEX beside feh and sxiv.

    bench/window_arrival.py [--beside OTHER_LORIMEX] LORIMEX [RUNS] [CORPUS]

An X server of its own (Xvfb, a 1600 x 1200 desktop) with openbox managing the windows. LORIMEX
starts with the mode's reply already in its standard input and LORIMEX_DISPLAY=window; feh and
sxiv start on the snapshot PNG of the same run, scaled beforehand (nearest neighbour) to the very
size of LORIMEX's picture, so that all of them show the same pixels at the same size. The time runs
from the program's start to the picture on the screen: 400 points on a 20 x 20 grid over the
window's own area are read from the server with 2 ms between looks (one GetImage of each of
the grid's 20 lines, over the X protocol: a look that kept the server busy would slow most the
program that asks it most), and the picture is there once 95% of them show what they show when
the window has settled. Where the window lands and what it settles on is learned from one untimed run of each
program first. The runs are interleaved, so that a slow spell of the machine spreads over all
of them, and the table gives the median of RUNS runs (default 7) and each program's ratio to feh.
With --beside, another build of LORIMEX (an older one, say) runs in the same rounds, as
"lorimex (beside)", for a before and after measured side by side. A person first reads the
prompt and then types the mode: "lorimex, from the reply" is the same program answered 0.3 s
after its start, timed from the reply (what the person waits for once the mode is typed, while
feh and sxiv, which ask nothing, are timed from their start).

The pictures are the repository's photographs and, from the shared GIF corpus (CORPUS, or the
folder LORIMEX_TEST_CORPUS names), real photographs of other people's test data.

Needs Xvfb, openbox, xdotool, x11-utils (xwininfo), feh, sxiv and ImageMagick's convert (Debian:
xvfb openbox xdotool x11-utils feh sxiv imagemagick).
"""
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DESKTOP = (1600, 1200)
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")
GRID = 20
SHARE = 0.95
TIMEOUT = 10.0
LOOK_PAUSE = 0.002
# How long the prompt is read before the mode's reply is typed, in the runs timed from the reply.
ANSWERED_AFTER = 0.3
# Where an X server listens for local clients, by the X convention.
X_SOCKETS = "/tmp/.X11-unix"

# (label, folder, file, mode): the folder is "samples" or "corpus".
PICTURES = (
    ("photo 640x480 (samples)", "samples", "photo-640x480-interlaced.gif", 2),
    ("photo 1024x768 (samples)", "samples", "photo-1024x768.gif", 4),
    ("earth 320x200 (corpus)", "corpus", "debian/tk8.6-doc/earth.gif", 0),
    ("hibiscus 312x442 (corpus)", "corpus", "wuffs/hibiscus.regular.gif", 2),
    ("harvesters 1165x859 (corpus)", "corpus", "wuffs/harvesters.gif", 4),
)


class XConnection:
    """Just enough of the X protocol to read pixels of the root window, without Xlib."""

    def __init__(self, number):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("%s/X%d" % (X_SOCKETS, number))
        # Little-endian, protocol 11.0, no authorisation (Xvfb started without -auth).
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        status, _, _, _, length = struct.unpack("<BBHHH", self.read(8))
        body = self.read(length * 4)
        if status != 1:
            raise RuntimeError("the X server refused the connection")
        vendor_length, = struct.unpack_from("<H", body, 16)
        formats = body[21]
        screens = 32 + (vendor_length + 3) // 4 * 4 + 8 * formats
        self.root, = struct.unpack_from("<I", body, screens)

    def read(self, count):
        data = bytearray()
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return bytes(data)

    def pixels(self, rows):
        """The pixel values of the root window at `rows`, a list of (y, x0, [x...]): one GetImage
        of one line from x0 to the last x for each, sent together, so that a look costs the
        server little."""
        request = b"".join(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, x0, y, xs[-1] - x0 + 1,
                                       1, 0xFFFFFFFF) for y, x0, xs in rows)
        self.sock.sendall(request)
        values = []
        for _, x0, xs in rows:
            head = self.read(32)
            if head[0] != 1:
                raise RuntimeError("the X server answered GetImage with error %d" % head[1])
            length, = struct.unpack_from("<I", head, 4)
            line = self.read(length * 4)
            values += [struct.unpack_from("<I", line, 4 * (x - x0))[0] & 0xFFFFFF for x in xs]
        return values


def start_x_server(work):
    for attempt in range(3):
        number = 1000 + (os.getpid() * 3 + attempt) % 50000
        ready = os.path.join(work, "display")
        with open(ready, "w") as out, open(os.path.join(work, "xvfb.txt"), "w") as err:
            xvfb = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-displayfd", "1", "-screen", "0",
                 "%dx%dx24" % DESKTOP, "-nolisten", "tcp", "-noreset"], stdout=out, stderr=err)
        for _ in range(100):
            if os.path.getsize(ready) > 0 or xvfb.poll() is not None:
                break
            time.sleep(0.05)
        if xvfb.poll() is None and os.path.getsize(ready) > 0:
            display = ":%d" % number
            env = {"PATH": os.environ["PATH"], "HOME": work, "DISPLAY": display}
            wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            for _ in range(100):
                check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                       capture_output=True, text=True)
                if "window id" in check.stdout:
                    return number, xvfb, wm
                time.sleep(0.05)
            wm.kill()
        xvfb.kill()
        xvfb.wait()
    sys.exit("the X server or openbox did not come up")


def stop_x_server(x, xvfb, wm):
    """Ends what start_x_server started, and the connection read from it."""
    x.sock.close()
    wm.terminate()
    wm.wait()
    xvfb.terminate()
    xvfb.wait()


class Program:
    def __init__(self, name, command, env, stdin_bytes=None, answered_after=None):
        self.name, self.command, self.env, self.stdin_bytes = name, command, env, stdin_bytes
        # Seconds after the start at which the mode's reply is typed, as a person reading the
        # prompt would; the time then runs from the reply. None: the reply is there at the start.
        self.answered_after = answered_after
        # The instance name on its window, by which it is found.
        self.instance = os.path.basename(command[0])
        self.points = None
        self.final = None

    def start(self):
        stdin = subprocess.DEVNULL
        if self.answered_after is not None:
            process = subprocess.Popen(self.command, env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
            time.sleep(self.answered_after)
            return process
        if self.stdin_bytes is not None:
            read_end, write_end = os.pipe()
            os.write(write_end, self.stdin_bytes)
            os.close(write_end)
            stdin = read_end
        # Apart from any terminal (setsid): none to read keys from, so the window's own keys end
        # the wait.
        process = subprocess.Popen(self.command, env=self.env, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        if self.stdin_bytes is not None:
            os.close(stdin)
        return process


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def window_area(env, instance):
    """The client area (x, y, width, height) of the visible window of that instance name (sxiv
    names no process on its window)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", instance],
                           env=env, capture_output=True, text=True).stdout.split()
    for window in reversed(found):
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True,
                              text=True).stdout
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        try:
            area = tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                  "Width", "Height"))
        except (KeyError, ValueError):
            continue
        if area[2] > 50 and area[3] > 50:
            return area
    return None


def grid(area):
    """The centres of a GRID x GRID grid over `area`, as the rows XConnection.pixels reads."""
    x, y, width, height = area
    xs = [x + (2 * i + 1) * width // (2 * GRID) for i in range(GRID)]
    return [(y + (2 * j + 1) * height // (2 * GRID), xs[0], xs) for j in range(GRID)]


def learn(x, program):
    """One untimed run: where the window lands and what it settles on."""
    process = program.start()
    answer(process, program)
    area = None
    deadline = time.monotonic() + TIMEOUT
    while area is None and time.monotonic() < deadline:
        time.sleep(0.1)
        area = window_area(program.env, program.instance)
    if area is None:
        stop(process)
        sys.exit("%s showed no window" % program.name)
    # Settled: two looks a second apart that agree.
    points = grid(area)
    values = x.pixels(points)
    while True:
        time.sleep(1.0)
        again = x.pixels(points)
        if again == values:
            break
        values = again
    stop(process)
    program.points, program.final = points, values
    program.area = area
    wait_gone(x, program)


def share_shown(x, program):
    values = x.pixels(program.points)
    return sum(a == b for a, b in zip(values, program.final)) / len(values)


def wait_gone(x, program, settle=0.1):
    """Until the program's picture is off the screen, and SETTLE seconds more, so that the next
    run starts on none."""
    deadline = time.monotonic() + 5
    while share_shown(x, program) >= 0.5 and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(settle)


def answer(process, program):
    """Types the mode's reply, for a program that waits to be answered."""
    if program.answered_after is not None:
        process.stdin.write(program.stdin_bytes)
        process.stdin.close()


def timed(x, program):
    wait_gone(x, program)
    start = time.monotonic()
    process = program.start()
    if program.answered_after is not None:
        start = time.monotonic()
        answer(process, program)
    seconds = None
    while time.monotonic() - start < TIMEOUT:
        if share_shown(x, program) >= SHARE:
            seconds = time.monotonic() - start
            break
        # A server kept busy by the looks would slow most the program that asks it most.
        time.sleep(LOOK_PAUSE)
    stop(process)
    return seconds


def main():
    arguments = sys.argv[1:]
    beside = None
    if len(arguments) >= 2 and arguments[0] == "--beside":
        beside = os.path.abspath(arguments[1])
        arguments = arguments[2:]
    if not arguments:
        sys.exit(__doc__)
    lorimex = os.path.abspath(arguments[0])
    runs = int(arguments[1]) if len(arguments) > 1 else 7
    corpus = arguments[2] if len(arguments) > 2 else os.environ.get("LORIMEX_TEST_CORPUS", "")
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "feh", "sxiv", "convert"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: apt-get install xvfb openbox xdotool x11-utils feh "
                     "sxiv imagemagick)" % tool)
    work = tempfile.mkdtemp()
    number, xvfb, wm = start_x_server(work)
    x = XConnection(number)
    env = {"PATH": os.environ["PATH"], "HOME": work, "DISPLAY": ":%d" % number}
    rows = []
    polls = []
    try:
        for label, folder, name, mode in PICTURES:
            if folder == "corpus":
                if not corpus:
                    continue
                picture = os.path.join(corpus, name)
            else:
                picture = os.path.join(SAMPLES, name)
            if not os.path.exists(picture):
                continue
            snapshot = os.path.join(work, "snapshot.png")
            subprocess.run([lorimex, picture], input=b"%d\n" % mode, stdout=subprocess.DEVNULL,
                           check=True, env=dict(env, LORIMEX_DISPLAY="none",
                                                LORIMEX_SNAPSHOT=snapshot))
            viewer = Program("lorimex", [lorimex, picture], dict(env, LORIMEX_DISPLAY="window"),
                             b"%d\n" % mode)
            learn(x, viewer)
            width, height = viewer.area[2], viewer.area[3]
            scaled = os.path.join(work, "scaled.png")
            subprocess.run(["convert", snapshot, "-filter", "point", "-resize",
                            "%dx%d!" % (width, height), scaled], check=True)
            peers = [Program("feh", ["feh", scaled], env),
                     Program("sxiv", ["sxiv", "-b", "-Z", "-g", "%dx%d" % (width, height),
                                      scaled], env)]
            programs = [viewer] + peers
            if beside is not None:
                programs.insert(1, Program("lorimex (beside)", [beside, picture],
                                           dict(env, LORIMEX_DISPLAY="window"), b"%d\n" % mode))
            # What a person waits for once the mode is typed: feh and sxiv ask nothing, so theirs
            # runs from the command's Enter, this one from the reply's.
            programs.insert(1, Program("lorimex, from the reply", [lorimex, picture],
                                       dict(env, LORIMEX_DISPLAY="window"), b"%d\n" % mode,
                                       ANSWERED_AFTER))
            for program in programs[1:]:
                learn(x, program)
            results = {p.name: [] for p in programs}
            for _ in range(runs):
                for program in programs:
                    results[program.name].append(timed(x, program))
            begin = time.monotonic()
            for _ in range(20):
                share_shown(x, viewer)
            polls.append((time.monotonic() - begin) / 20)
            medians = {}
            for program in programs:
                times = results[program.name]
                medians[program.name] = (None if None in times else statistics.median(times))
            for program in programs:
                seconds = medians[program.name]
                ratio = ("" if seconds is None or medians["feh"] is None
                         else "%.2f" % (seconds / medians["feh"]))
                shown = "no picture" if seconds is None else "%.3f s" % seconds
                rows.append((label, mode, "%dx%d" % (width, height), program.name, shown, ratio))
    finally:
        stop_x_server(x, xvfb, wm)
        shutil.rmtree(work)
    print("| picture | mode | window | program | time to picture (median of %d) | to feh |"
          % runs)
    print("|---|---:|---|---|---:|---:|")
    for row in rows:
        print("| %s | %d | %s | %s | %s | %s |" % row)
    if polls:
        print("\nOne look at the %d points takes %.1f ms, with %.0f ms between looks."
          % (GRID * GRID, 1000 * statistics.median(polls), 1000 * LOOK_PAUSE))


if __name__ == "__main__":
    main()
