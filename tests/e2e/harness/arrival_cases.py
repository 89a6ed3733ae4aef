"""A picture arriving over a paced line (LORIMEX_BAUD) as a person watches it: in a tmux pane of
80 x 24 cells drawn with symbols, and in a window under an X server of the case's own with a
window manager, with lorimex started from a shell in the pane.

After every case the terminal is given back (main screen, cursor, echo, canonical mode), the
status is the expected one, and standard error holds nothing but what the case expects there.
"""
import os
import signal
import struct
import time

from arrival_check import caught_arriving
from fit import fit_picture
from fixtures import Failure, Row, sleep_until
from tmux_pane import RUN_WITH_ERR, Pane
from viewer_runs import headless_snapshot, png_chunks
from x_server import XServer

TITLE = "LORIMEX - picture.gif"
REFUSED = "lorimex: LORIMEX_BAUD must be a number from 300 to 115200; using no pacing"
# The screen of mode 0, which launch asks for.
MODE0 = (320, 200)


def find_window(case):
    case.window = case.x.find_window(TITLE)
    return case.window is not None


def moment(case, pane, name):
    """What the display shows now, as NAME.ppm (a window) or NAME.pane (the pane, escapes and
    all)."""
    if case.x is not None:
        if not case.x.save_window(case.programs.screenshot_check, case.window,
                                  case.path(name + ".ppm"), case.path("check.txt")):
            raise Failure("cannot read the window")
    else:
        with open(case.path(name + ".pane"), "w") as f:
            f.write(pane.capture(escapes=True))


def launch(case, pane, programs, display, settings):
    pane.launch(f"LORIMEX_DISPLAY={display} LORIMEX_TERMINAL=symbols {settings} "
                f"LORIMEX_SNAPSHOT=shown.png {RUN_WITH_ERR} '{programs.lorimex}' picture.gif")
    pane.type_line("0")


# --- what each kind of case does while the picture arrives


def caught_part_way(case, pane, row, line_seconds, started):
    # Less than half way: the colour table alone is the first 800 bytes.
    sleep_until(started + line_seconds * 0.45)
    moment(case, pane, "partial")
    if not pane.lorimex_running():
        raise Failure("the program ended before the picture had arrived")
    sleep_until(started + line_seconds + 1.5)
    moment(case, pane, "final")
    kind = "ppm" if case.x is not None else "pane"
    ok, report = caught_arriving(kind, case.path("partial." + kind), case.path("final." + kind))
    with open(case.path("check.txt"), "w") as f:
        f.write(report + "\n")
    print(report)
    if not ok:
        raise Failure(f"the picture was not caught arriving: {report}")
    if case.x is not None:
        # The displays' fit of the mode in what the window manager's frame leaves of the desktop.
        room = case.x.room(case.window)
        if room is None:
            raise Failure("the window manager says no frame around the window")
        size = fit_picture(MODE0, room)
        if not case.x.window_shows(case.programs.screenshot_check, case.window,
                                   case.path("expected.png"), size, case.path("check.txt")):
            raise Failure(f"the window does not show the whole picture at {size[0]} {size[1]} "
                          "at the end")
        case.x.tool("xdotool", "key", "--window", case.window, "space")
    else:
        pane.send("x")
    case.wait_for("the program to end", pane.ended)


def shown_at_once(case, pane, row, line_seconds, started):
    # Unpaced: the whole picture at once, as the unpaced run in the pane shows it.
    time.sleep(1)
    moment(case, pane, "final")
    if not pane.lorimex_running():
        raise Failure("the program did not wait for a key")
    pane.send("x")
    case.wait_for("the program to end", pane.ended)


def ended_while_waiting_for_the_line(case, pane, row, line_seconds, started):
    time.sleep(1)
    if not pane.lorimex_running():
        raise Failure("the program ended before the picture had arrived")
    if row.ending == "ctrl-c":
        pane.send("C-c")
    elif row.ending == "close":
        case.step = "closing the window"
        status, _ = case.x.tool(case.programs.window_close, case.window)
        if status != 0:
            raise Failure(f"the window closer ended with status {status}")
        closed = time.monotonic()
        case.wait_for("the program to end", lambda: not pane.lorimex_running())
        if time.monotonic() - closed > 1:
            raise Failure("the program did not end within a second of the window's closing")
    else:
        os.kill(pane.program_pid(), getattr(signal, "SIG" + row.ending))
    case.wait_for("the program to end", pane.ended)
    if time.monotonic() - started >= line_seconds / 2:
        raise Failure(f"the {row.ending} ending waited for the line")


def snapshot_part_way(case):
    """The snapshot of a run ended while the picture arrived: the mode's whole screen, and not
    yet the picture that the headless display shows at the end."""
    if not case.has_content("shown.png"):
        raise Failure("no snapshot was written")
    header = dict(png_chunks(case.path("shown.png")))[b"IHDR"]
    size = struct.unpack(">II", header[:8])
    if size != (320, 200):
        raise Failure(f"the snapshot is {size[0]} x {size[1]}, not the mode's 320 x 200")
    if case.read("expected.png", "rb") == case.read("shown.png", "rb"):
        raise Failure("the snapshot holds the whole picture: the run waited for it to arrive")


def arrival_case(case, programs, row):
    case.programs = programs
    case.x = None
    case.run([programs.gifgen, "photo", "320", "200", case.path("picture.gif")],
             "making the picture")
    # Ten bits a byte.
    line_seconds = 0 if row.rate == "fast" else \
        os.path.getsize(case.path("picture.gif")) * 10 / int(row.rate)
    headless_snapshot(case, programs, "picture.gif", 0, check=True)
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")

    if row.display == "window":
        case.x = XServer(case, "1280x1024x24", window_manager=True)
        pane = Pane(case, case.x.environment())
    else:
        pane = Pane(case, case.environment())
    pane.type_line(f"ulimit -c 0; cd '{case.work}'")

    launch(case, pane, programs, row.display, f"LORIMEX_BAUD={row.rate}")
    started = time.monotonic()
    if case.x is not None:
        case.wait_for("the window", lambda: find_window(case))
    else:
        pane.wait_flag("the alternate screen", "alternate_on", "1")
    row.watch(case, pane, row, line_seconds, started)

    # Everything given back.
    pane.wait_flag("the main screen", "alternate_on", "0")
    if not pane.flag_is("cursor_flag", "1"):
        raise Failure("the cursor is still hidden")
    pane.status_is(row.status)
    pane.modes_given_back()
    err = case.read("err.txt").rstrip("\n") if case.has_content("err.txt") else ""
    if row.rate == "fast":
        if err != REFUSED:
            raise Failure(f"not the one line refusing the rate: {err}")
    elif err:
        raise Failure(f"standard error: {err}")
    if row.ending == "close":
        snapshot_part_way(case)
    elif row.status == 0 and case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the paced run's snapshot differs from the headless display's")

    if row.display == "terminal" and row.status == 0:
        # The same picture unpaced, in the same pane: the end of the paced run is what it shows.
        pane.type_line("clear")
        launch(case, pane, programs, "terminal", "")
        pane.wait_flag("the alternate screen", "alternate_on", "1")
        time.sleep(1)
        moment(case, pane, "unpaced")
        pane.send("x")
        case.wait_for("the program to end", pane.ended)
        if case.read("final.pane") != case.read("unpaced.pane"):
            raise Failure("the paced run's last frame is not what an unpaced run shows")


def row(name, **params):
    wanted = {"rate": "38400", "display": "terminal", "status": 0, "ending": None, **params}
    needs = ("tmux",)
    if wanted["display"] == "window":
        needs += ("Xvfb", "xdotool", "xprop", "openbox")
    return Row("display.arrival." + name, arrival_case, needs=needs, params=wanted)


ROWS = [
    # a plain 320x200 photograph (14 KB) at 38400 bit/s, about 3.7 s: part-way the pane's top
    # rows are those of the end and its bottom rows still blank; at the end the pane is the one
    # an unpaced run shows
    row("terminal", watch=caught_part_way),
    # the same in a window: part-way and at the end, read from the X server; at the end the
    # window shows the headless display's snapshot
    row("window", display="window", watch=caught_part_way),
    # LORIMEX_BAUD=fast: refused with one line on standard error, the picture shown unpaced at
    # once
    row("bad-rate", rate="fast", watch=shown_at_once),
    # the picture arriving at 300 bit/s, ended by Ctrl-C or by that signal while the reader
    # sleeps for the line: the terminal is given back and the status is the signal's
    row("ctrl-c", rate="300", status=130, ending="ctrl-c", watch=ended_while_waiting_for_the_line),
    row("TERM", rate="300", status=143, ending="TERM", watch=ended_while_waiting_for_the_line),
    row("HUP", rate="300", status=129, ending="HUP", watch=ended_while_waiting_for_the_line),
    # the window closed (its close button, as the window manager asks) while the reader waits
    # for the line at 300 bit/s: the program ends within a second, status 0 as after a key, with
    # the snapshot of the screen as it was then and the terminal given back
    row("window-close", rate="300", display="window", ending="close",
        watch=ended_while_waiting_for_the_line),
]
