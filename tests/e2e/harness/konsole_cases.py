"""The terminal display in Konsole under an X server of the case's own: the protocol the program
finds there, the picture against the snapshot at the displays' fit, every pixel of Konsole's cells
around it black, a missing file's message drawn once, and the terminal given back after the key.

Konsole 22.12 answers the query with kitty's graphics (OK), the device attributes with 4 (sixels)
and a sixel limit of 16384 x 16384; the program takes kitty's, which Konsole shows pixel for pixel.
Its sixels have quirks the program works around (see the sixels row). Each row runs one Konsole, in
its own black-on-white colour scheme so that its own background is told from the program's black,
without menu, tab or scroll bar. Its window holds tool bars and a frame of its own, which the case
finds by a marker: before the program starts, a red cell at the top left corner of the cells says
where they begin and how large one is. The program then runs under script(1), whose log holds every
byte it wrote: which protocol went out, and the console text only once the screen was given back.
The check of the cells is screen_check's, on the cells cut out of the window.
"""
import os
import shlex
import time

import screen_check
from fixtures import Failure, Row
from terminals import Terminal, run_line
from viewer_runs import headless_snapshot
from x_server import XServer

RED = b"\xff\x00\x00"
WHITE = b"\xff\xff\xff"
LEAVE_SCREEN = b"\x1b[?1049l"
NOT_FOUND = b"Could not find"
# What each protocol's picture begins with on the wire.
STARTS = {"kitty": b"\x1b_G", "sixels": b"\x1bP", "iterm2": b"\x1b]1337;File="}
# What Konsole says of the largest sixel image it keeps.
SIXEL_LIMIT = 16384


# The marker, then a wait for the case to have seen it; the program's run goes on from there.
MARKER = ("printf '\\033[H\\033[48;2;255;0;0m \\033[0m'; "
          "while [ ! -e marker-seen ]; do sleep 0.05; done; exec \"$@\"")


class Konsole(Terminal):
    """Konsole of CELLS (columns, rows) running COMMAND under script(1), which logs to LOG."""

    def __init__(self, case, cells, command, log="log.txt"):
        self.case = case
        runtime = case.path("runtime")
        os.mkdir(runtime, 0o700)
        case.diagnose_file("konsole said", "konsole.txt")
        logged = ["script", "-qfec", shlex.join(map(str, command)), case.path(log)]
        # The profile's settings on the command line: a fresh HOME holds no profile of its own.
        self.process = case.start(
            ["konsole", "--nofork", "--hide-menubar", "--hide-tabbar", "--notransparency",
             "-p", "ColorScheme=BlackOnWhite", "-p", "ScrollBarPosition=2",
             "-p", "TerminalMargin=0", "-p", "TerminalCenter=false",
             "-p", f"TerminalColumns={cells[0]}", "-p", f"TerminalRows={cells[1]}",
             "-p", "BlinkingCursorEnabled=false", "-p", "BellMode=3",
             "-e", "sh", "-c", MARKER, "sh", *logged],
            "starting konsole", "konsole.txt",
            env=case.x.environment({"QT_QPA_PLATFORM": "xcb", "XDG_RUNTIME_DIR": runtime,
                                    "XDG_CONFIG_HOME": case.path("config")}))
        case.wait_for("Konsole's window", self._find_window)
        case.wait_for("the marker cell", self._find_marker)
        with open(case.path("marker-seen"), "w"):
            pass
        case.wait_for("the terminal's size", lambda: case.has_content("size.txt"))
        self.read_size(case)
        told = (self.cell_w, self.cell_h)
        if told != self.marker_cell:
            raise Failure(f"Konsole tells cells of {told[0]}x{told[1]} pixels but draws "
                          f"{self.marker_cell[0]}x{self.marker_cell[1]}")

    def _find_window(self):
        if self.process.poll() is not None:
            raise Failure(f"Konsole ended with status {self.process.returncode}")
        status, out = self.case.x.tool("xdotool", "search", "--onlyvisible", "--pid",
                                       self.process.pid)
        windows = out.split()
        self.window = windows[-1] if status == 0 and windows else None
        return self.window is not None

    def _find_marker(self):
        """The red cell's place and size in the window; whether it is there yet."""
        if not self.window_shot(self.case.path("marker.ppm")):
            return False
        width, height, pixels = screen_check.read_ppm(self.case.path("marker.ppm"))
        red = [i // 3 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == RED]
        if not red:
            return False
        xs = [i % width for i in red]
        ys = [i // width for i in red]
        self.origin = (min(xs), min(ys))
        self.marker_cell = (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
        return len(red) == self.marker_cell[0] * self.marker_cell[1]

    def window_shot(self, out):
        return self.case.x.xwd_ppm(["-id", self.window], out)

    def shot(self, out):
        """The cells alone, cut out of the window."""
        whole = out.removesuffix(".ppm") + ".window.ppm"
        if not self.window_shot(whole):
            return False
        screen_check.crop_ppm(whole, out,
                              (self.columns * self.cell_w, self.rows * self.cell_h, *self.origin))
        return True

    def press_key(self):
        # Without a window manager the keyboard goes to the window under the pointer.
        x, y = self.origin
        self.case.x.tool("xdotool", "mousemove", "--window", self.window, x + 5, y + 5)
        time.sleep(0.2)
        self.case.x.tool("xdotool", "key", "space")


def konsole_case(case, programs, row):
    case.run([programs.gifgen, "photo", 320, 200, case.path("picture.gif")], "making the picture")
    headless_snapshot(case, programs, row.file, row.mode)
    case.run(["convert", case.path("expected.png"), "-depth", "8", case.path("expected.ppm")],
             "reading the snapshot")
    case.x = XServer(case, "1280x1024x24")
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")
    settings = {"LORIMEX_DISPLAY": "terminal", **row.settings}
    # The mode comes down a pipe, the key from the terminal, the program's controlling one.
    command = ["sh", "-c", f"printf '{row.mode}\\n' | \"$0\" \"$1\"", programs.lorimex, row.file]
    terminal = Konsole(case, row.cells, run_line(settings, command))
    # iTerm2's images are PNGs placed as kitty's are: the same check.
    kitty = row.protocol in ("kitty", "iterm2")
    limit = 0 if kitty else SIXEL_LIMIT
    arguments = (terminal.columns, terminal.rows, terminal.cell_w, terminal.cell_h, 0, limit,
                 kitty, screen_check.truncated_level, not kitty)

    shown = screen_check.shot_matches(case, terminal.shot, arguments)

    case.wait_for(f"the picture in Konsole's {terminal.columns}x{terminal.rows} cells of "
                  f"{terminal.cell_w}x{terminal.cell_h}, exact and black around", shown)
    print(case.read("check.txt"), end="")
    if case.has_content("status.txt"):
        raise Failure("the program did not wait for a key")

    case.step = "pressing a key"
    terminal.press_key()
    case.wait_status(row.status)
    given_back(case, terminal, row)


def given_back(case, terminal, row):
    """The protocol the row expects went out, the screen was given back, and a missing file's
    message reached the terminal as text once, after that; Konsole shows its own white again."""
    log = case.read("log.txt", "rb")
    leave = log.rfind(LEAVE_SCREEN)
    if leave < 0:
        raise Failure("the screen was never given back")
    drawn = sorted(name for name, start in STARTS.items() if start in log[:leave])
    print(f"protocols on the wire: {drawn}")
    if drawn != [row.protocol]:
        raise Failure(f"the picture went out as {drawn}, not {row.protocol}")
    if NOT_FOUND in log[:leave]:
        raise Failure("the message was written to the terminal over the picture")
    written = log[leave:].count(NOT_FOUND)
    if written != (1 if row.status == 2 else 0):
        raise Failure(f"the message was written {written} times once the screen was back")

    def white_again():
        if not terminal.shot(case.path("after.ppm")):
            return False
        _, _, pixels = screen_check.read_ppm(case.path("after.ppm"))
        white = sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == WHITE)
        return white * 2 > len(pixels) // 3

    case.wait_for("Konsole's own screen back", white_again, seconds=10)


def row(name, protocol, settings=None, file="picture.gif", status=0, mode=0, cells=(100, 30)):
    needs = ("konsole", "script", "Xvfb", "xdotool", "xwd", "convert")
    return Row("konsole." + name, konsole_case, needs=needs,
               params={"protocol": protocol, "settings": settings or {}, "file": file,
                       "status": status, "mode": mode, "cells": cells})


ROWS = [
    # nothing set: the program asks, and takes kitty's graphics; mode 1 (640x400) at 4:3 in
    # 100 x 30 cells of 8 x 17 pixels is shrunk to the room, and shown exactly as the PNG sent
    row("detected", "kitty", mode=1),
    # sixels asked for: within Konsole's told limit, exact to the level Konsole makes of the
    # percent each component goes as; Konsole takes the last band of 493 rows as six, to 498,
    # and scrolls when that reaches the last row, so the picture keeps two rows free and is
    # 320 x 240 in the 28 left; it erases the cells the image reaches, a column past it too,
    # and the program writes those black again
    row("sixels", "sixels", settings={"LORIMEX_TERMINAL": "sixels"}),
    # iTerm2's images asked for: Konsole erases every cell the image reaches, so the PNG is
    # padded with black to whole cells, and the column past it written black again
    row("iterm2", "iterm2", settings={"LORIMEX_TERMINAL": "iterm2"}),
    # a file that cannot be opened: status 2, the message in the screen's pixels only while the
    # screen is up, then once on the terminal
    row("not-found", "kitty", file="nosuch", status=2),
]
