"""The displays on Wayland, under a headless compositor of the case's own (wayland.py): the window
under sway, read back with grim and typed into with wtype; foot under sway drawing the program's
sixels, found by asking foot; and a compositor that offers no seat (weston's headless back end),
where the window must give way, with one line on standard error, to X11 when DISPLAY names a
server that answers, else to the terminal.

Every case runs the program without a controlling terminal, its mode given on standard input, so
that only a key of the display it shows ends the wait; each ends with status 0 and the snapshot
the headless display writes for the same run.
"""
import os
import shutil
import subprocess
import time

import screen_check
from fit import fit_picture
from fixtures import Failure, Row
from pixel_terminal_cases import check_arguments, headless_screen, type_mode
from terminals import Terminal, Xterm, run_line
from wayland import Compositor
from x_server import XServer

PICTURE = "photo-320x200.gif"
TITLE = f"LORIMEX - {PICTURE}"
NO_SEAT = "the Wayland compositor offers no seat: no keyboard, no pointer"
# What foot says it keeps of a sixel image (XTSMGRAPHICS), more than any output here: the
# picture is bounded by the cells alone.
FOOT_SIXEL_LIMIT = 10000




def picture_of(case, programs):
    """The sample picture by its name in the case's directory, where the program runs, so that
    the window's title holds that name alone; and the screen the headless display leaves of it in
    mode 0 (as expected.png and expected.ppm)."""
    shutil.copy(os.path.join(programs.source_dir, "samples", PICTURE), case.path(PICTURE))
    headless_screen(case, programs, PICTURE, 0)
    return PICTURE


def start_program(case, picture, env):
    """The program with ENV in a session of its own, without a controlling terminal, mode 0 on
    its standard input; its status goes to status.txt."""
    with open(case.path("mode.txt"), "w") as f:
        f.write("0\n")
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.step = "starting the program"
    with open(case.path("mode.txt")) as mode, open(case.path("err.txt"), "wb") as err, \
            open(case.path("out.txt"), "wb") as out:
        process = subprocess.Popen(
            [case.lorimex, picture], cwd=case.work, stdin=mode, stdout=out, stderr=err, env=env,
            start_new_session=True)
    case.on_exit(lambda: process.poll() is None and process.kill())
    return process


def ended_well(case, process, expected_err=""):
    """The program ends with status 0, standard error EXPECTED_ERR (whole lines), and the
    headless display's snapshot."""
    case.wait_for("the program to end", lambda: process.poll() is not None)
    if process.returncode != 0:
        raise Failure(f"exit status {process.returncode}")
    err = case.read("err.txt")
    if err != expected_err:
        raise Failure(f"standard error: {err!r}, not {expected_err!r}")
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless one")


def window_shows(shot_path, snap_path, rect):
    """Whether the window at RECT (x, y, width, height) of the shot holds the snapshot at the
    displays' fit of its size, centred, nearest-neighbour and exact, and black all around it;
    a report of what differs."""
    sw, sh, shot = screen_check.read_ppm(shot_path)
    mw, mh, snap = screen_check.read_ppm(snap_path)
    x, y, w, h = rect
    if x < 0 or y < 0 or x + w > sw or y + h > sh or 0 in (w, h):
        return False, f"the window {rect} is not on the {sw}x{sh} output"
    pw, ph = fit_picture((mw, mh), (w, h))
    left, top = (w - pw) // 2, (h - ph) // 2
    columns = [screen_check.nearest(at, pw, mw) for at in range(pw)]
    scaled = {}
    black = b"\0\0\0"
    wrong = []
    for row in range(h):
        at = 3 * ((y + row) * sw + x)
        got = shot[at:at + 3 * w]
        if top <= row < top + ph:
            source = screen_check.nearest(row - top, ph, mh)
            if source not in scaled:
                line = snap[3 * source * mw:3 * (source + 1) * mw]
                scaled[source] = b"".join(line[3 * c:3 * c + 3] for c in columns)
            wanted = black * left + scaled[source] + black * (w - left - pw)
        else:
            wanted = black * w
        if got != wanted:
            wrong.append(row)
    report = f"picture {pw}x{ph} at {left},{top} of the window {rect}; rows that differ: " \
             f"{len(wrong)}" + (f", the first {wrong[0]}" if wrong else "")
    return not wrong, report


def sway_window(case, compositor, rect_wanted=None):
    """The program's window in sway, drawn exactly: its shell and rect once the shot shows it."""
    found = {}

    def shown():
        window = compositor.window(TITLE)
        if window is None or not compositor.shot(case.path("shot.ppm")):
            return False
        shell, rect = window
        if rect_wanted is not None and rect[2:] != rect_wanted:
            return False
        ok, report = window_shows(case.path("shot.ppm"), case.path("expected.ppm"), rect)
        with open(case.path("check.txt"), "w") as f:
            f.write(report + "\n")
        found.update(shell=shell, rect=rect)
        return ok

    case.diagnose_file("the last comparison", "check.txt")
    case.wait_for(f"the picture in the window titled {TITLE}, exact", shown)
    return found["shell"], found["rect"]


def sway_window_case(case, programs, row):
    case.lorimex = programs.lorimex
    picture = picture_of(case, programs)
    compositor = Compositor(case, "sway")
    settings = {"LORIMEX_SNAPSHOT": case.path("shown.png")}
    if row.x_too:
        # An X server named beside the compositor: the window must still be Wayland's own.
        settings["DISPLAY"] = XServer(case, "1280x1024x24").display
    process = start_program(case, picture, compositor.environment(settings))
    shell, rect = sway_window(case, compositor)
    # SDL's Wayland driver makes an xdg-shell toplevel; a window through X would be sway's only
    # by XWayland, which this sway does not run.
    if shell != "xdg_shell":
        raise Failure(f"the window is a {shell} window, not SDL's Wayland one")
    if rect != (0, 0, *compositor.size):
        raise Failure(f"the window is {rect}, not the whole output that sway tiles it to")
    if process.poll() is not None:
        raise Failure("the program did not wait for a key")
    if row.ending == "resize":
        # Floating at another size: drawn again at the fit of the new size, and a key ends it.
        compositor.command(f'title="^{TITLE}$"', "floating", "enable", ",", "resize", "set",
                           "800", "700")
        sway_window(case, compositor, rect_wanted=(800, 700))
    case.step = "ending the wait"
    if row.ending == "close":
        compositor.command(f'title="^{TITLE}$"', "kill")
    else:
        compositor.type("x")
    ended_well(case, process)


def foot_case(case, programs, row):
    case.lorimex = programs.lorimex
    picture = picture_of(case, programs)
    compositor = Compositor(case, "sway", row.output)
    case.diagnose_file("foot said", "foot.txt")
    case.diagnose_file("the last comparison", "check.txt")
    # foot as it comes but for the padding, which would stand between the cells and the window's
    # edge: its own dark grey background must show in no cell. Nothing picks the protocol; foot's
    # terminfo entry and its answers must lead the program to sixels.
    settings = {"LORIMEX_DISPLAY": "terminal", "LORIMEX_SNAPSHOT": case.path("shown.png")}
    case.start(["foot", "--config", "/dev/null", "--override", "pad=0x0",
                "--override", "font=monospace:pixelsize=14",
                *run_line(settings, [programs.lorimex, picture])],
               "starting foot", "foot.txt", env=compositor.environment())
    case.wait_for("the terminal's size", lambda: case.has_content("size.txt"))
    # Its cells from the window's top left corner, as the program sees them.
    terminal = Terminal()
    terminal.read_size(case)
    # The keys go to the window with the focus, which sway gives foot's once it has mapped it.
    case.wait_for("foot's window", lambda: any(shell == "xdg_shell"
                                               for _, shell, _ in compositor.windows()))
    time.sleep(0.5)
    compositor.type("0")
    compositor.type("-k", "Return")

    shown_exactly = screen_check.shot_matches(case, compositor.shot, check_arguments(terminal, row),
                                              level=screen_check.truncated_level)

    case.wait_for("the picture in foot, exact", shown_exactly)
    print(case.read("check.txt"), end="")
    if case.has_content("status.txt"):
        raise Failure("the program did not wait for a key")
    compositor.type("x")
    case.wait_status()
    if case.has_content("err.txt"):
        raise Failure(f"standard error: {case.read('err.txt')}")
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless one")


def no_seat_case(case, programs, row):
    case.lorimex = programs.lorimex
    picture = picture_of(case, programs)
    compositor = Compositor(case, "weston")
    if row.fallback == "none":
        # SDL_VIDEODRIVER asks for Wayland alone, and the window is asked for: it declines with
        # the reason, and with no terminal on standard output the headless display takes over,
        # the end of standard input ending the wait.
        process = start_program(case, picture, compositor.environment(
            {"SDL_VIDEODRIVER": "wayland", "LORIMEX_DISPLAY": "window",
             "LORIMEX_SNAPSHOT": case.path("shown.png")}))
        ended_well(case, process, f"lorimex: no window display ({NO_SEAT}); using none\n")
        return
    case.x = XServer(case, "1280x1024x24")
    if row.fallback == "x11":
        # The window on X instead, as the X cases see it; the key sent to it.
        case.diagnose_file("the last comparison", "check.txt")
        process = start_program(case, picture, compositor.environment(
            {"DISPLAY": case.x.display, "LORIMEX_SNAPSHOT": case.path("shown.png")}))
        size = fit_picture((320, 200), case.x.desktop)

        def shown():
            window = case.x.find_window(TITLE)
            case.window = window
            return window is not None and case.x.window_shows(
                programs.screenshot_check, window, case.path("expected.png"), size,
                case.path("check.txt"))

        case.wait_for(f"the picture in an X window at {size[0]} {size[1]}", shown)
        if process.poll() is not None:
            raise Failure("the program did not wait for a key")
        case.x.tool("xdotool", "key", "--window", case.window, "space")
        ended_well(case, process, f"lorimex: no Wayland window ({NO_SEAT}); using X11\n")
        return
    # No X for the program: the terminal it runs in, xterm drawing sixels, takes over. xterm
    # itself needs the X server; the program is kept from it.
    settings = {"WAYLAND_DISPLAY": compositor.display,
                "XDG_RUNTIME_DIR": compositor.environment()["XDG_RUNTIME_DIR"],
                "LORIMEX_SNAPSHOT": case.path("shown.png")}
    case.diagnose_file("the last comparison", "check.txt")
    terminal = Xterm(case, (80, 24), run_line(settings, ["env", "-u", "DISPLAY", programs.lorimex,
                                                         picture]))
    type_mode(case, 0)

    shown_exactly = screen_check.shot_matches(case, terminal.shot, check_arguments(terminal, row))

    case.wait_for("the picture in xterm, exact", shown_exactly)
    if case.has_content("status.txt"):
        raise Failure("the program did not wait for a key")
    case.x.tool("xdotool", "type", "x")
    case.wait_status()
    err = case.read("err.txt")
    wanted = f"lorimex: no window display ({NO_SEAT}); using terminal\n"
    if err != wanted:
        raise Failure(f"standard error: {err!r}, not {wanted!r}")
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless one")


SWAY = ("sway", "swaymsg", "grim", "wtype", "convert")


def row(name, run, needs, **params):
    wanted = {"ending": "key", "x_too": False, "terminal": None, **params}
    if os.geteuid() == 0:
        needs += ("setpriv",)
    return Row("display.wayland." + name, run, needs=needs, params=wanted)


ROWS = [
    # the window under sway, WAYLAND_DISPLAY and DISPLAY both named (an X server of the case's
    # own beside it): SDL's Wayland driver makes it, tiled to the whole 1280 x 1024 output, the
    # picture 1280 x 960 in it with black above and below; a key typed into it ends the program
    row("window.key", sway_window_case, SWAY + ("Xvfb", "xprop"), x_too=True),
    # the same window closed by sway
    row("window.close", sway_window_case, SWAY, ending="close"),
    # the window made floating and sized 800 x 700: drawn again at the fit of that, twice 320 x
    # 240, 640 x 480, centred with black all around
    row("window.resize", sway_window_case, SWAY, ending="resize"),
    # foot under sway on an 800 x 600 output, 100 x 35 cells of 8 x 17 pixels: sixels by
    # detection, the picture 640 x 480 at the fit in the cells but the last row, each colour as
    # foot shows the percent sent, black in every cell around it
    row("foot.detected", foot_case, SWAY + ("foot",), limit=FOOT_SIXEL_LIMIT, output=(800, 600)),
    # weston's headless back end, which offers no seat, with an X server named too: the window
    # on X instead, one line saying why, a key to the window ends the program
    row("no-seat.x11", no_seat_case, ("weston", "Xvfb", "xprop", "xdotool"), fallback="x11"),
    # the same without X for the program, run in xterm: the terminal display draws the picture
    # in sixels, one line saying why the window gave way
    row("no-seat.terminal", no_seat_case, ("weston", "Xvfb", "xprop", "xterm", "xdotool", "xwd",
                                           "convert"), fallback="terminal", limit=1000),
    # SDL_VIDEODRIVER=wayland on that compositor, standard output no terminal: SDL is not
    # started there either, and the headless display says the picture was there in its snapshot
    row("no-seat.asked", no_seat_case, ("weston",), fallback="none"),
]
