"""The terminal display in real terminals drawing pixels (terminals.py) under an X server of the
case's own, the mode typed as a person types it, the picture read back from the X server and
compared with the snapshot of the same run (screen_check.py).

Each case but slow-key checks every pixel of the picture, at the size the displays fit it to
(fit.py), and black all around it, the padding of its last cells too, then a key ends the
program with status 0, its standard error empty, and the snapshot the same as the headless
display's. In xterm each colour must be exact as xterm shows the percent it was sent in,
at most one level from the snapshot's; kitty shows the PNG as sent, so there it is the
snapshot's exactly.
"""
import os
import re
import sys
import time

import screen_check
from arrival_check import caught_arriving
from fixtures import Failure, Row, sleep_until
from terminals import HERE, Kitty, Xterm, run_line
from x_server import XServer


def headless_screen(case, programs, picture, mode):
    """The screen as the headless display leaves it, which the terminal must show, as a PPM."""
    case.run([programs.lorimex, picture], "running the headless display",
             input=f"{mode}\n".encode(),
             settings={"LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": case.path("expected.png")})
    case.run(["convert", case.path("expected.png"), "-depth", "8", case.path("expected.ppm")],
             "reading the snapshot")


def type_mode(case, mode):
    """The mode typed as a person types it; with no window manager the keyboard goes to the
    window under the pointer. Returns when the reply went."""
    case.step = "typing the mode"
    case.x.tool("xdotool", "mousemove", "20", "20")
    time.sleep(0.5)
    case.x.tool("xdotool", "type", str(mode))
    case.x.tool("xdotool", "key", "Return")
    return time.monotonic()


def check_arguments(terminal, row):
    return (terminal.columns, terminal.rows, terminal.cell_w, terminal.cell_h, terminal.border,
            row.limit, row.terminal is Kitty)


def catch_arriving(case, terminal, row, picture, started):
    """The picture's own rectangle at less than half the line's time (the colour table alone is
    the first 800 bytes), and again once the line has carried the whole file: by then its top
    rows must have been those of the end and its bottom rows still black."""
    width, height, _ = screen_check.read_ppm(case.path("expected.ppm"))
    box = screen_check.picture_box(width, height, *check_arguments(terminal, row))
    line_seconds = os.path.getsize(picture) * 10 / row.baud
    case.step = "catching the picture part-way"
    for percent, name in ((45, "partial"), (140, "final")):
        sleep_until(started + line_seconds * percent / 100)
        if not terminal.shot(case.path(name + ".whole.ppm")):
            raise Failure("cannot read the terminal's window")
        screen_check.crop_ppm(case.path(name + ".whole.ppm"), case.path(name + ".ppm"), box)
        if name == "partial" and case.has_content("status.txt"):
            raise Failure("the program ended before the picture had arrived")
    ok, report = caught_arriving("ppm", case.path("partial.ppm"), case.path("final.ppm"))
    print(report)
    if not ok:
        raise Failure(f"the picture was not caught arriving: {report}")


def exact_then_key(case, terminal, row):
    """Every pixel of the picture as the check wants it and black all around it, then a key ends
    the program with status 0, nothing on standard error and the headless snapshot."""
    shown_exactly = screen_check.shot_matches(case, terminal.shot, check_arguments(terminal, row))

    case.wait_for("the picture, exact", shown_exactly)
    print(case.read("check.txt"), end="")
    if case.has_content("status.txt"):
        raise Failure("the program did not wait for a key")
    case.x.tool("xdotool", "type", "x")
    case.wait_status()
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless one")
    if case.has_content("err.txt"):
        raise Failure(f"standard error: {case.read('err.txt')}")


def cut_short_by_a_key(case, terminal, row):
    """A key typed 0.5 s into a slow stream: the program ends within 0.5 s of the key, the sixel
    image cut short and closed before the screen is given back."""
    time.sleep(0.5)
    case.x.tool("xdotool", "type", "x")
    case.wait_status()
    # From the last key passed on (before it: the mode, its Enter, the terminal's answers) to the
    # program's end.
    times = case.read("relay.times")
    keys = re.findall(r"^key ([0-9.]+)$", times, re.M)
    ends = re.findall(r"^exit ([0-9.]+)", times, re.M)
    if not keys or not ends:
        raise Failure("the relay saw no key or no end")
    took = int((float(ends[-1]) - float(keys[-1])) * 1000)
    print(f"ended {took} ms after the key")
    if took >= 500:
        raise Failure(f"the program ended {took} ms after the key")
    # The stream was cut: less than the whole picture went out, and what did is closed.
    out = case.read("relay.out", "rb")
    leave = out.rfind(b"\x1b[?1049l")
    start = out.rfind(b"\x1bP", 0, leave)
    if leave <= 0 or start <= 0:
        raise Failure("the terminal was not left clean: no sixel image, or the screen was not "
                      "given back")
    end = out.find(b"\x1b\\", start)
    if not 0 < end < leave:
        raise Failure("the sixel image was not closed before the screen was given back")
    if len(out) >= 200000:
        raise Failure("the whole picture went out: the key did not cut it short")
    print(f"{len(out)} bytes written; the last image closed at {end}, the screen given back at "
          f"{leave}")
    if case.has_content("err.txt"):
        raise Failure(f"standard error: {case.read('err.txt')}")


def pixel_terminal_case(case, programs, row):
    samples = os.path.join(programs.source_dir, "samples")
    picture = os.path.join(samples, row.picture)
    headless_screen(case, programs, picture, row.mode)
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")
    case.x = XServer(case, row.desktop)

    settings = {"LORIMEX_DISPLAY": "terminal", **row.settings,
                "LORIMEX_SNAPSHOT": case.path("shown.png")}
    command = [programs.lorimex, picture]
    if row.relay:
        case.diagnose_file("the relay's times", "relay.times")
        command = [sys.executable, "-B", os.path.join(HERE, "slow_relay.py"), str(row.relay),
                   "relay", "--", *command]
    terminal = row.terminal(case, row.cells, run_line(settings, command))
    started = type_mode(case, row.mode)
    if row.relay:
        cut_short_by_a_key(case, terminal, row)
        return
    if row.baud:
        catch_arriving(case, terminal, row, picture, started)
    exact_then_key(case, terminal, row)


def row(name, terminal, **params):
    wanted = {"cells": (80, 24), "mode": 0, "picture": "photo-320x200.gif", "settings": {},
              "relay": 0, "baud": 0, "terminal": terminal, **params}
    if terminal is Xterm:
        # The text area 2 pixels in; at most the 1000 x 1000 pixels xterm keeps of a sixel image.
        wanted.update(desktop="1280x1024x24", limit=1000)
        needs = ("Xvfb", "xprop", "xterm", "xdotool", "xwd", "convert")
    else:
        wanted.update(desktop="1920x1200x24", limit=0)
        needs = ("Xvfb", "xprop", "kitty", "xdotool", "xwd", "convert")
    return Row(name, pixel_terminal_case, needs=needs, params=wanted)


SIXELS = {"LORIMEX_TERMINAL": "sixels"}

ROWS = [
    # 80 x 24 cells, sixels asked for: the picture within the cells
    row("display.xterm.small", Xterm, settings=SIXELS),
    # 200 x 60 cells, 1204 pixels wide, more than the 1000 x 1000 pixels xterm keeps of a sixel
    # image: the picture within the whole cells that limit holds, padded to them, not dropped
    row("display.xterm.large", Xterm, settings=SIXELS, cells=(200, 60)),
    # nothing set: lorimex asks the terminal and finds sixels
    row("display.xterm.detected", Xterm),
    # a 1024x768 picture through a relay of 100 KB/s, as ssh over a poor connection is
    row("display.xterm.slow-key", Xterm, settings=SIXELS, mode=4, picture="photo-1024x768.gif",
        relay=100000),
    # the picture arriving at 38400 bit/s (about 3.7 s): part-way its top rows are those of the
    # end and its bottom rows still black, sixel bands placed where the whole picture goes; at
    # the end every pixel as in the other cases
    row("display.xterm.arriving", Xterm, settings={**SIXELS, "LORIMEX_BAUD": "38400"},
        baud=38400),
    # nothing set: lorimex finds kitty's graphics and shows mode 0
    row("display.kitty.detected", Kitty),
    # mode 4 (1024 x 768), 160 x 50 cells: a PNG sent in many pieces
    row("display.kitty.large", Kitty, cells=(160, 50), mode=4, picture="photo-1024x768.gif"),
    # the picture arriving at 38400 bit/s, as in xterm
    row("display.kitty.arriving", Kitty, settings={"LORIMEX_BAUD": "38400"}, baud=38400),
]
