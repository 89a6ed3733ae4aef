"""The monitor as a person sees it in real clients under an X server of the case's own: black
around the picture in xterm and mlterm, the console's text on the screen only, and the window
showing every column of mode 1 and the palette's colour 0 where a picture has not yet arrived.

terminal rows: the terminal (xterm or mlterm, terminals.py) runs lorimex with the mode piped in
and the key from the terminal. Once the window no longer changes, not one pixel of the whole
window may be the terminal's own white background: the program's black must cover the whole
text area around the picture, the rest of the picture's last cell row too (mlterm's cells are
of a height that 200 rows do not fill). A key then ends the program with its status. For a file
that cannot be opened the message is drawn in the screen's pixels only (the terminal's own text
would be black on white) and reaches the terminal as text once the screen is given back.

window rows: mode 1 (640x400, shown at 4:3) on a 1366x768 desktop is a 640x480 window, every
column shown; a drawing arriving at 9600 bit/s shows, part-way, the file's colour 0 in the rows
not yet painted, which the DAC holds from the start, not the black of the mode set.
"""
import subprocess
import time

from fixtures import Failure, Row, sleep_until, stop_process
from screen_check import read_ppm
from terminals import Mlterm, Xterm, run_line
from x_server import XServer

WHITE = b"\xff\xff\xff"
# Where the program leaves the terminal's alternate screen, giving the screen back.
LEAVE_SCREEN = b"\x1b[?1049l"
NOT_FOUND = b"Could not find"
# What every row needs to see and drive its clients.
X_TOOLS = ("Xvfb", "xwd", "convert", "xdotool")
WINDOW_TITLE = "LORIMEX - picture.gif"


def colours_of(pixels):
    return {pixels[i:i + 3] for i in range(0, len(pixels), 3)}


def count(pixels, colour):
    return sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == colour)


def make_picture(case, programs, kind, width, height):
    case.run([programs.gifgen, kind, width, height, case.path("picture.gif")],
             "making the picture")


def terminal_case(case, programs, row):
    make_picture(case, programs, "flat", 320, 200)
    case.x = XServer(case, "1280x1024x24")
    case.diagnose_file("lorimex's standard error", "err.txt")
    settings = {"LORIMEX_TERMINAL": row.drawing, "LORIMEX_DISPLAY": "terminal"}
    # The mode comes down a pipe, the key from the terminal, the program's controlling one.
    command = ["sh", "-c", "printf '0\\n' | \"$0\" \"$1\"", programs.lorimex, row.file]
    if row.terminal is Xterm:
        terminal = Xterm(case, (100, 40), run_line(settings, command), border=0, log="log.txt")
    else:
        terminal = Mlterm(case, (100, 34), run_line(settings, command))

    # Up once the picture's flat colour (or, not found, the message's light grey) is in the
    # window beside the black, and the window no longer changes.
    shown = {}

    def settled():
        if not terminal.window_shot(case.path("first.ppm")):
            return False
        first = read_ppm(case.path("first.ppm"))
        if len(colours_of(first[2])) < 2:
            return False
        time.sleep(0.5)
        if not terminal.window_shot(case.path("second.ppm")):
            return False
        shown["shot"] = read_ppm(case.path("second.ppm"))
        return shown["shot"] == first

    case.wait_for("the picture", settled)
    width, height, pixels = shown["shot"]
    white = count(pixels, WHITE)
    print(f"{row.name}: {width}x{height} (cells of {terminal.cell_w}x{terminal.cell_h}), "
          f"{white} white pixels, {len(colours_of(pixels))} colours")
    if white:
        raise Failure(f"{white} pixels of the terminal's own white around or before the picture")

    case.step = "pressing a key"
    case.x.tool("xdotool", "search", "--name", terminal.title, "windowfocus", "--sync", "key",
                "space")
    case.wait_status(row.status)
    if row.log:
        check_console_text(case)


def check_console_text(case):
    """The message in the screen's pixels while the screen is up, and as text on the terminal
    only once it is given back."""
    def given_back():
        log = case.read("log.txt", "rb")
        leave = log.rfind(LEAVE_SCREEN)
        return leave >= 0 and NOT_FOUND in log[leave:]

    # xterm writes its log as it reads; a moment lets the last of it in, and a log that never
    # shows it is judged as it is.
    try:
        case.wait_for("the message on the terminal", given_back, seconds=5)
    except Failure:
        pass
    log = case.read("log.txt", "rb")
    leave = log.rfind(LEAVE_SCREEN)
    if leave < 0:
        raise Failure("the screen was never given back")
    if NOT_FOUND in log[:leave]:
        raise Failure("the message was written to the terminal over the picture")
    if NOT_FOUND not in log[leave:]:
        raise Failure("the message was not written once the screen was back")


def start_window(case, programs, mode, settings=None):
    """lorimex on picture.gif in the window with SETTINGS, the mode piped in and the pipe held
    open, so that only the window's key ends the wait."""
    case.step = "starting lorimex"
    with open(case.path("lorimex.txt"), "wb") as out:
        program = subprocess.Popen(
            [programs.lorimex, "picture.gif"], cwd=case.work,
            env=case.x.environment({"LORIMEX_DISPLAY": "window", **(settings or {})}),
            stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
    case.on_exit(stop_process, program)
    case.on_exit(program.stdin.close)
    case.diagnose_file("lorimex said", "lorimex.txt")
    program.stdin.write(f"{mode}\n".encode())
    program.stdin.flush()
    return program


def window_shot(case, name):
    """The window titled for picture.gif as width, height and RGB bytes, or None while there is
    none."""
    if not case.x.xwd_ppm(["-name", WINDOW_TITLE], case.path(name)):
        return None
    return read_ppm(case.path(name))


def press_key(case):
    case.step = "pressing a key in the window"
    case.x.tool("xdotool", "search", "--name", WINDOW_TITLE, "key", "--window", "%1", "space")


def window_mode1_case(case, programs, row):
    make_picture(case, programs, "flat", 640, 400)
    case.x = XServer(case, "1366x768x24")
    program = start_window(case, programs, 1)
    shown = {}

    def up():
        shown["shot"] = window_shot(case, "shot.ppm")
        return shown["shot"] is not None

    case.wait_for("the window", up)
    width, height, _ = shown["shot"]
    print(f"window: {width}x{height}")
    if (width, height) != (640, 480):
        raise Failure(f"the window is {width}x{height}, not 640x480 with every column")
    press_key(case)
    case.step = "waiting for the program to end"
    if program.wait(timeout=10) != 0:
        raise Failure(f"exit status {program.returncode}")


def palette_entry_0(png):
    """The first colour of a PNG's palette."""
    at = 8
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        if kind == b"PLTE":
            return bytes(png[at + 8:at + 11])
        at += 12 + length
    raise Failure("the snapshot has no palette")


def window_arriving_case(case, programs, row):
    make_picture(case, programs, "drawing", 320, 200)
    case.run([programs.lorimex, "picture.gif"], "running the headless display", input=b"0\n",
             settings={"LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": case.path("expected.png")})
    colour_0 = palette_entry_0(case.read("expected.png", "rb"))
    if colour_0 == b"\0\0\0":
        raise Failure("the picture's colour 0 is black: the case would show nothing")
    case.x = XServer(case, "1366x768x24")
    program = start_window(case, programs, 0, {"LORIMEX_BAUD": "9600"})
    started = time.monotonic()
    case.wait_for("the window", lambda: window_shot(case, "first.ppm") is not None)
    # The file's 3.6 KB take 3.7 s; its palette is in by 1 s.
    sleep_until(started + 2.0)
    case.step = "catching the picture part-way"
    part_way = window_shot(case, "part-way.ppm")
    if part_way is None:
        raise Failure("the window went before the picture had arrived")
    width, height, pixels = part_way
    last_row = colours_of(pixels[(height - 1) * width * 3:])
    print(f"window part-way: {width}x{height}, the last row in {sorted(last_row)}; "
          f"colour 0 is {tuple(colour_0)}")
    sleep_until(started + 5.5)
    later = window_shot(case, "later.ppm")
    if later is not None and later[2] == pixels:
        raise Failure("the picture had arrived whole: no moment part-way was caught")
    if later is None:
        raise Failure("the window went before the picture had arrived whole")
    if last_row != {colour_0}:
        raise Failure(f"the unpainted last row is {sorted(last_row)}, not colour 0 "
                      f"{tuple(colour_0)}")
    press_key(case)
    case.step = "waiting for the program to end"
    program.wait(timeout=20)


def terminal_row(name, terminal, drawing, file="picture.gif", status=0, log=False):
    needs = X_TOOLS + (terminal.__name__.lower(),)
    return Row("monitor." + name, terminal_case, needs=needs,
               params={"terminal": terminal, "drawing": drawing, "file": file,
                       "status": status, "log": log})


ROWS = [
    # xterm with its default white background, drawing symbols
    terminal_row("xterm-symbols", Xterm, "symbols"),
    # mlterm with its default white background and cells that 200 rows do not fill, drawing
    # sixels: no white in the rest of the picture's last cell row either
    terminal_row("mlterm-sixels", Mlterm, "sixels"),
    # xterm drawing sixels, a file that cannot be opened: status 2, the message on the screen
    # and then on the terminal once it is given back
    terminal_row("xterm-not-found", Xterm, "sixels", file="nosuch", status=2, log=True),
    Row("monitor.window-mode1", window_mode1_case, needs=X_TOOLS),
    Row("monitor.window-arriving", window_arriving_case, needs=X_TOOLS),
]
