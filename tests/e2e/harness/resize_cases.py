"""The fit in real clients at several sizes: the picture shown first in rooms of several sizes, and
then again after each resize while it is up, in the window (SDL under Xvfb and openbox), in xterm
drawing sixels and in kitty.

Each row names its client, the room the picture first goes into (a desktop for the window, cells
for a terminal) and the sizes the client is resized to while the key wait goes on. After the first
show and after each resize, the picture must be the snapshot scaled nearest-neighbour to
fit_picture(room) (fit.py) pixel for pixel (sixels to the percent each component goes as), and
every other pixel of the window, or of the terminal's cells, black. Mode 1 (640x400, shown at 4:3)
is the mode of every row: wherever the room holds 640x480, no column or row of it may be dropped,
which each check says on its own as well.
"""

import screen_check
from fit import fit_picture
from fixtures import Failure, Row
from monitor_cases import start_window
from pixel_terminal_cases import headless_screen, type_mode
from screen_check import nearest, read_ppm
from terminals import Kitty, Xterm, run_line
from x_server import XServer

MODE = 1
MODE_SIZE = (640, 400)
# The least that shows every column and row of mode 1 at 4:3.
WHOLE = (640, 480)
WINDOW_TITLE = "LORIMEX - picture.gif"
BLACK = b"\0\0\0"


def no_pixel_dropped(picture, room):
    if room[0] >= WHOLE[0] and room[1] >= WHOLE[1] and (
            picture[0] < WHOLE[0] or picture[1] < WHOLE[1]):
        raise Failure(f"the picture is {picture[0]}x{picture[1]} in a room of {room[0]}x{room[1]}:"
                      f" rows or columns of the mode are dropped")


def picture_case(case, programs, row):
    """Makes the picture and the snapshot every check compares with."""
    case.run([programs.gifgen, "photo", *MODE_SIZE, case.path("picture.gif")],
             "making the picture")
    headless_screen(case, programs, case.path("picture.gif"), MODE)
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")


# --- the window


class Scaled:
    """The snapshot's rows scaled nearest-neighbour to one width, each made once."""

    def __init__(self, snapshot, width):
        self.mw, self.mh, self.pixels = snapshot
        self.columns = [nearest(x, width, self.mw) for x in range(width)]
        self.rows = {}

    def row(self, source):
        if source not in self.rows:
            line = self.pixels[3 * source * self.mw:3 * (source + 1) * self.mw]
            self.rows[source] = b"".join(line[3 * c:3 * c + 3] for c in self.columns)
        return self.rows[source]


def window_shows(shot_path, snapshot, size):
    """Whether the window's shot is SIZE and holds the picture at the fit of SIZE, centred, with
    black around it; a report of what differs."""
    width, height, shot = read_ppm(shot_path)
    if (width, height) != size:
        return False, f"the window is {width}x{height}, not {size[0]}x{size[1]}"
    pw, ph = fit_picture(MODE_SIZE, size)
    left, top = (width - pw) // 2, (height - ph) // 2
    scaled = Scaled(snapshot, pw)
    wrong_rows = []
    for y in range(height):
        line = shot[3 * y * width:3 * (y + 1) * width]
        if top <= y < top + ph:
            wanted = (BLACK * left + scaled.row(nearest(y - top, ph, scaled.mh))
                      + BLACK * (width - left - pw))
        else:
            wanted = BLACK * width
        if line != wanted:
            wrong_rows.append(y)
    report = f"window {width}x{height}: the picture {pw}x{ph} at {left},{top}"
    if wrong_rows:
        y = wrong_rows[0]
        report += (f"; {len(wrong_rows)} rows differ, the first {y}, at "
                   f"{first_difference(shot, y, width, (left, top, pw, ph), scaled)}")
    return not wrong_rows, report


def first_difference(shot, y, width, box, scaled):
    left, top, pw, ph = box
    line = shot[3 * y * width:3 * (y + 1) * width]
    for x in range(width):
        inside = left <= x < left + pw and top <= y < top + ph
        wanted = (scaled.row(nearest(y - top, ph, scaled.mh))[3 * (x - left):3 * (x - left) + 3]
                  if inside else BLACK)
        if line[3 * x:3 * x + 3] != wanted:
            return f"{x}: {tuple(line[3 * x:3 * x + 3])}, not {tuple(wanted)}"
    return "nowhere"


def window_case(case, programs, row):
    picture_case(case, programs, row)
    snapshot = read_ppm(case.path("expected.ppm"))
    case.x = XServer(case, f"{row.first}x24", window_manager=True)
    program = start_window(case, programs, MODE)

    found = {}

    def window_there():
        found["id"] = case.x.find_window(WINDOW_TITLE)
        return found["id"] is not None and case.x.room(found["id"]) is not None

    case.wait_for("the window and its frame", window_there)
    window = found["id"]
    first = fit_picture(MODE_SIZE, case.x.room(window))
    sizes = [("first", first)] + [("resized", size) for size in row.sizes]
    for what, size in sizes:
        if what == "resized":
            case.step = f"resizing the window to {size[0]}x{size[1]}"
            case.x.tool("xdotool", "windowsize", window, *size)
        else:
            no_pixel_dropped(size, case.x.room(window))

        def shown():
            if not case.x.save_window(programs.screenshot_check, window, case.path("shot.ppm"),
                                      case.path("save.txt")):
                return False
            ok, report = window_shows(case.path("shot.ppm"), snapshot, size)
            with open(case.path("check.txt"), "w") as f:
                f.write(report + "\n")
            return ok

        case.wait_for(f"the picture at the fit of the window's {size[0]}x{size[1]} ({what})",
                      shown, seconds=20)
        print(case.read("check.txt"), end="")
        no_pixel_dropped(fit_picture(MODE_SIZE, size), size)
        if program.poll() is not None:
            raise Failure(f"the program ended ({program.returncode}) before a key")
    case.step = "pressing a key in the window"
    case.x.tool("xdotool", "key", "--window", window, "space")
    case.step = "waiting for the program to end"
    if program.wait(timeout=20) != 0:
        raise Failure(f"exit status {program.returncode}")


# --- the terminals


def terminal_case(case, programs, row):
    picture_case(case, programs, row)
    case.x = XServer(case, row.desktop)
    settings = {"LORIMEX_DISPLAY": "terminal", "LORIMEX_SNAPSHOT": case.path("shown.png"),
                **row.settings}
    terminal = row.terminal(case, row.first, run_line(settings, [programs.lorimex, "picture.gif"]))
    type_mode(case, MODE)
    kitty = row.terminal is Kitty
    limit = 0 if kitty else row.limit
    window = terminal_window(case, terminal)
    sizes = [("first", row.first)] + [("resized", cells) for cells in row.sizes]
    for what, cells in sizes:
        if what == "resized":
            case.step = f"resizing the terminal to {cells[0]}x{cells[1]} cells"
            case.x.tool("xdotool", "windowsize", window,
                        cells[0] * terminal.cell_w + 2 * terminal.border,
                        cells[1] * terminal.cell_h + 2 * terminal.border)
            terminal.columns, terminal.rows = cells
            terminal.width_px = cells[0] * terminal.cell_w + 2 * terminal.border
            terminal.height_px = cells[1] * terminal.cell_h + 2 * terminal.border
        arguments = (terminal.columns, terminal.rows, terminal.cell_w, terminal.cell_h,
                     terminal.border, limit, kitty)

        shown = screen_check.shot_matches(case, terminal.shot, arguments)

        case.wait_for(f"the picture at the fit of {cells[0]}x{cells[1]} cells of "
                      f"{terminal.cell_w}x{terminal.cell_h} ({what})", shown, seconds=20)
        print(f"{cells[0]}x{cells[1]}: " + case.read("check.txt"), end="")
        pw, ph, _, _ = screen_check.picture_box(*MODE_SIZE, *arguments)
        room_rows = cells[1] if kitty else cells[1] - 1
        no_pixel_dropped((pw, ph), (cells[0] * terminal.cell_w, room_rows * terminal.cell_h))
        if case.has_content("status.txt"):
            raise Failure("the program ended before a key")
    case.step = "pressing a key"
    case.x.tool("xdotool", "type", "x")
    case.wait_status()
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless one")


def terminal_window(case, terminal):
    """The terminal's top-level window, which a resize goes to."""
    if getattr(terminal, "window", None):
        return terminal.window
    found = {}

    def there():
        found["id"] = case.x.find_window(terminal.title)
        return found["id"] is not None

    case.wait_for("the terminal's window", there)
    return found["id"]


def window_row(name, first, sizes=()):
    return Row("fit.window." + name, window_case,
               needs=("Xvfb", "xdotool", "xprop", "openbox", "convert"),
               params={"first": first, "sizes": sizes})


def xterm_row(name, first, sizes=()):
    return Row("fit.xterm." + name, terminal_case,
               needs=("Xvfb", "xprop", "xterm", "xdotool", "xwd", "convert"),
               params={"terminal": Xterm, "first": first, "sizes": sizes,
                       "desktop": "1920x1200x24", "limit": 1000,
                       "settings": {"LORIMEX_TERMINAL": "sixels"}})


def kitty_row(name, first, sizes=()):
    return Row("fit.kitty." + name, terminal_case,
               needs=("Xvfb", "xprop", "kitty", "xdotool", "xwd", "convert"),
               params={"terminal": Kitty, "first": first, "sizes": sizes,
                       "desktop": "1920x1200x24", "limit": 0, "settings": {}})


ROWS = [
    # The first show on desktops of several sizes, less openbox's frame: 640 x 480 on each, the
    # 800 x 600 desktop too, whose room the frame leaves holds it.
    window_row("desktop-1366x768", "1366x768"),
    window_row("desktop-1024x768", "1024x768"),
    window_row("desktop-800x600", "800x600"),
    # Resized while the picture is up: smaller than the mode (shrunk to the room, at 4:3),
    # between the whole factors (once, 640 x 480, centred in black), larger (twice, 1280 x 960).
    window_row("resized", "1600x1200", sizes=((500, 300), (1000, 700), (1400, 1100))),
    # The first show in xterm's cells of 6 x 13 (as the case finds them), the last row kept
    # free: 80 x 24 and 100 x 40 (480 and 600 pixels wide) shrink it; 120 x 45 holds 640 x 480.
    xterm_row("cells-80x24", (80, 24)),
    xterm_row("cells-100x40", (100, 40)),
    xterm_row("cells-120x45", (120, 45)),
    # Resized while up: smaller, between the factors, and larger than xterm's 1000-pixel limit
    xterm_row("resized", (100, 40), sizes=((60, 20), (130, 50), (200, 80))),
    # kitty, resized the same way; its PNG shown as sent, each pixel the snapshot's
    kitty_row("resized", (80, 24), sizes=((50, 15), (110, 40), (170, 60))),
]
