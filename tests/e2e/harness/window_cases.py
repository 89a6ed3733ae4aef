"""The window display under an X server of the case's own (x_server.py), with lorimex started from
a shell in a tmux pane so that it has a terminal too, as a person's would be.

Each case checks the window's title ("LORIMEX - " and the name opened) and size, the screenshot
against the snapshot that the headless display writes for the same run (pixel for pixel at the
centre of every block, lorimex_screenshot_check), that the terminal's echo and canonical mode are
back afterwards, and but for connection-lost that the window display wrote the same snapshot, the
exit status, and an empty standard error (for mode0: the default `auto` chose the window without
a word).
"""
import re
import sys
import time

from fit import fit_picture
from fixtures import Failure, Row
from tmux_pane import RUN_WITH_ERR, Pane
from viewer_runs import headless_snapshot
from x_server import XServer

LOST = "lorimex: the connection to the X server was lost"
# The screens of the modes the rows ask for.
MODES = {0: (320, 200), 2: (640, 480), 4: (1024, 768)}


def find_window(case, x, title):
    case.window = x.find_window(title)
    return case.window is not None


def say_window(case, x):
    window = getattr(case, "window", None)
    if window is None:
        return
    print("--- the window:", file=sys.stderr)
    _, info = x.tool("xwininfo", "-id", window)
    print("\n".join(line for line in info.splitlines()
                    if re.search("Absolute|Width|Height", line)), file=sys.stderr)
    print(x.xprop("-id", window, "_NET_FRAME_EXTENTS").rstrip("\n"), file=sys.stderr)


def window_case(case, programs, row):
    title = f"LORIMEX - {row.title}"
    case.run([programs.gifgen, *row.picture.split(), case.path("picture.gif")], "making the picture")
    # The screen as the headless display leaves it, run on the same name: what the window must
    # show.
    headless_snapshot(case, programs, row.file, row.mode)

    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")
    x = XServer(case, f"{row.desktop}x24", window_manager=row.frame)
    case.diagnose_with(lambda: say_window(case, x))
    pane = Pane(case, x.environment())
    pane.type_line(f"cd '{case.work}'")

    # mode0 leaves the choice to `auto`; the others ask for the window, so that a window that
    # cannot open says why on standard error rather than giving way to the terminal without a
    # word.
    choice = "" if row.name == "display.window.mode0" else "LORIMEX_DISPLAY=window"
    run = f"{RUN_WITH_ERR} '{programs.lorimex}'"
    if row.start == "piped":
        pane.type_line(f"printf '{row.mode}\\n' | {choice} LORIMEX_SNAPSHOT=shown.png {run} {row.file}")
    elif row.start == "piped-no-terminal":
        # setsid -w waits for the program, in a session of its own without a terminal.
        pane.type_line(f"printf '{row.mode}\\n' | {choice} LORIMEX_SNAPSHOT=shown.png setsid -w "
                       f"{run} {row.file}")
    else:
        pane.launch(f"{choice} LORIMEX_SNAPSHOT=shown.png {run} {row.file}")
        pane.type_line(str(row.mode))

    # The window is the displays' fit of the mode in the room it has: the desktop, less the frame
    # that a window manager says once the window is up.
    if row.frame:
        case.wait_for("the window", lambda: find_window(case, x, title))
        case.wait_for("the frame's size", lambda: x.room(case.window) is not None)
    size = fit_picture(MODES[row.mode], x.room(getattr(case, "window", None)))

    def shot_matches():
        if pane.flag_is("alternate_on", "1"):
            raise Failure("no window: the picture went to the terminal")
        if not find_window(case, x, title):
            return False
        return x.window_shows(programs.screenshot_check, case.window, case.path("expected.png"),
                              size, case.path("check.txt"))

    case.wait_for(f"the picture in a window titled {title} at {size[0]} {size[1]}", shot_matches)
    if not pane.lorimex_running():
        raise Failure("the program did not wait for a key")
    for during in row.params.get("during", ()):
        during(case, x, pane, row, size)

    case.step = "ending the wait"
    if row.ending == "terminal-key":
        pane.send("x")
    elif row.ending == "close":
        x.tool(programs.window_close, case.window)
    elif row.ending == "connection-lost":
        x.tool("xdotool", "windowkill", case.window)
    else:
        # The press may end the program before the release is sent, and the release then finds
        # no window: what counts is that the program ends.
        x.tool("xdotool", "key", "--window", case.window, "space")
    case.wait_for("the program to end", pane.ended)

    pane.status_is(row.status)
    pane.modes_given_back()
    err = case.read("err.txt").rstrip("\n") if case.has_content("err.txt") else ""
    if row.ending == "connection-lost":
        # One line, and nothing of a teardown on the dead connection, which can wait for ever.
        if err != LOST:
            raise Failure(f"standard error: {err}")
        return
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the window display's snapshot differs from the headless one")
    if err:
        raise Failure(f"standard error: {err}")


def framed_on_the_desktop(case, x, pane, row, size):
    """The whole window, frame and all, on the screen: the frame reaches as far as the window
    manager's extents say around the window's own area."""
    case.step = "measuring the frame"
    _, info = x.tool("xwininfo", "-id", case.window)

    def value(name):
        found = re.search(rf"^ *{name}: *(-?[0-9]+)$", info, re.M)
        if not found:
            raise Failure(f"xwininfo says no {name}")
        return int(found.group(1))

    extents = x.frame_extents(case.window)
    if extents is None:
        raise Failure("the window manager put no frame around the window")
    left, right, top, bottom = extents
    fx, fy = value("Absolute upper-left X") - left, value("Absolute upper-left Y") - top
    fw, fh = value("Width") + left + right, value("Height") + top + bottom
    if fh <= size[1]:
        raise Failure(f"no frame around the window: {fw} x {fh}")
    desktop_w, desktop_h = map(int, row.desktop.split("x"))
    if fx < 0 or fy < 0 or fx + fw > desktop_w or fy + fh > desktop_h:
        raise Failure(f"the window with its frame, {fw} x {fh} at {fx},{fy}, is not inside the "
                      f"{row.desktop} desktop")


def still_waiting(case, x, pane, row, size):
    # The line feed after the piped number, and the end of the input, are no key.
    time.sleep(1)
    if not pane.lorimex_running():
        raise Failure("the wait ended without a key")


def row(case, **params):
    wanted = {"picture": "photo 320 200", "mode": 0, "desktop": "1280x1024",
              "file": "picture.gif", "title": "picture.gif", "status": 0, "frame": False,
              "start": "menu", "ending": "window-key", **params}
    needs = ("Xvfb", "xdotool", "tmux", "xprop")
    if wanted["frame"]:
        needs += ("openbox", "xwininfo")
    return Row("display.window." + case, window_case, needs=needs, params=wanted)


ROWS = [
    # a 320x200 picture in mode 0: at 4:3, four times 320 x 240, 1280 x 960 on the 1280 x 1024
    # desktop (every column four times, every row 4.8 times); a key sent to the window ends the
    # program
    row("mode0"),
    # a 640x480 picture in mode 2, square pixels: twice, 1280 x 960
    row("mode2", picture="photo 640 480", mode=2),
    # ended by a key typed on the terminal instead
    row("terminal-key", ending="terminal-key"),
    # ended by closing the window
    row("close", ending="close"),
    # the X server drops the program's connection during the wait, as when the server goes away:
    # the program ends at once, status 1, with one line on standard error, and must not hang.
    # (Killing the server itself would leave its lock behind for a server of another case.)
    row("connection-lost", ending="connection-lost", status=1),
    # under a window manager on a 1600 x 1200 desktop: the window and its frame are wholly on
    # the screen, so the picture is four times 320 x 240, 1280 x 960, not five times (the whole
    # desktop) with the frame pushed off it
    row("frame-mode0", desktop="1600x1200", frame=True, during=(framed_on_the_desktop,)),
    # the same on a 1366 x 768 desktop in mode 4, where not even 1024 x 768 fits with the frame:
    # the picture is as high as the frame leaves room for, at 4:3. The picture is shrunk, so
    # pixels are dropped: a flat one is the same whichever are.
    row("frame-mode4", picture="flat 1024 768", mode=4, desktop="1366x768", frame=True,
        during=(framed_on_the_desktop,)),
    # the mode piped in from the pane: the line feed after it is no key; the wait goes on until
    # a key is typed on the terminal, which is the program's controlling terminal
    row("piped", start="piped", ending="terminal-key", during=(still_waiting,)),
    # the same started without a controlling terminal (setsid): the window's own key ends the
    # wait, and the end of the piped input does not
    row("piped-no-terminal", start="piped-no-terminal", during=(still_waiting,)),
    # a name that cannot be opened: the message is on the window's screen, as in the snapshot
    row("not-found", file="NOPE", title="NOPE.GIF", status=2),
]
