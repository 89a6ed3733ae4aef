"""The real terminals a case runs the program in, under its X server: xterm drawing sixels (as a
VT340 with 256 colour registers), kitty drawing its own images and mlterm drawing sixels with its
own defaults. Each runs terminal_run.py, which says the terminal's size as the program sees it
and keeps the program's status, and each can take a shot of its window from the X server.
"""
import os
import sys
import time

from fixtures import WAIT_SECONDS, Failure, Skip

HERE = os.path.dirname(os.path.abspath(__file__))


def run_line(settings, command):
    """The terminal's command line: terminal_run.py with SETTINGS, then COMMAND."""
    return [sys.executable, "-B", os.path.join(HERE, "terminal_run.py"),
            *(f"{name}={value}" for name, value in settings.items()), "--", *map(str, command)]


class Terminal:
    """What the terminals share once started: the size the program saw, and shots."""

    border = 0
    title = None

    def read_size(self, case):
        columns, rows, width, height = map(int, case.read("size.txt").split())
        self.columns, self.rows, self.width_px, self.height_px = columns, rows, width, height
        self.cell_w = (width - 2 * self.border) // columns
        self.cell_h = (height - 2 * self.border) // rows

    def window_shot(self, out):
        """The whole window titled self.title, border and all, as a binary PPM; whether it could
        be taken (not while the window is not there)."""
        return self.case.x.xwd_ppm(["-name", self.title], out)


class Xterm(Terminal):
    def __init__(self, case, cells, command, border=2, title="lorimex-xterm", log=None):
        """An xterm of CELLS (columns, rows) running COMMAND, its text area BORDER pixels in from
        the window's edges (xterm paints that border in its own background), titled TITLE;
        with LOG, everything the program wrote to it is kept in that file of the case."""
        self.case = case
        self.border = border
        self.title = title
        case.diagnose_file("xterm said", "xterm.txt")
        logging = ["-l", "-lf", case.path(log)] if log else []
        # decTerminalID makes xterm a VT340, which draws sixels; 256 registers hold the whole
        # DAC; the limit is xterm's default, said here so that the case does not hang on a
        # changed default.
        self.process = case.start(
            ["xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340",
             "-xrm", "XTerm*numColorRegisters: 256", "-xrm", "XTerm*maxGraphicSize: 1000x1000",
             "-xrm", f"XTerm*internalBorder: {border}", "-bw", "0", "-T", title, *logging,
             "-geometry", f"{cells[0]}x{cells[1]}+0+0", "-e", *command],
            "starting xterm", "xterm.txt", env=case.x.environment())
        case.wait_for("the terminal's size", lambda: case.has_content("size.txt"))
        self.read_size(case)

    def shot(self, out):
        """The whole screen, with the terminal at its top left corner."""
        return self.case.x.xwd_ppm(["-root"], out)


class Kitty(Terminal):
    def __init__(self, case, cells, command):
        self.case = case
        case.diagnose_file("kitty said", "kitty.txt")
        # No configuration but this: the cells from the window's top left corner, no padding, a
        # black background, no cursor blinking or bell that could change a shot.
        self.process = case.start(
            ["kitty", "--config", "NONE", "-o", "linux_display_server=x11",
             "-o", "placement_strategy=top-left", "-o", "window_padding_width=0",
             "-o", "font_size=10", "-o", "remember_window_size=no",
             "-o", f"initial_window_width={cells[0]}c", "-o", f"initial_window_height={cells[1]}c",
             "-o", "background=#000000", "-o", "cursor_blink_interval=0",
             "-o", "enable_audio_bell=no", "-o", "update_check_interval=0", *command],
            "starting kitty", "kitty.txt",
            env=case.x.environment({"LIBGL_ALWAYS_SOFTWARE": "1"}))
        # kitty draws with OpenGL: where it cannot start on the X server, the case is skipped.
        deadline = time.monotonic() + WAIT_SECONDS
        while not case.has_content("size.txt"):
            if self.process.poll() is not None:
                print("kitty said, at its end:")
                print("\n".join(case.read("kitty.txt").splitlines()[-5:]))
                raise Skip("kitty does not start on this X server")
            if time.monotonic() >= deadline:
                raise Failure("timed out waiting for kitty")
            time.sleep(0.1)
        self.read_size(case)
        case.wait_for("kitty's window", self._find_window)

    def _find_window(self):
        status, out = self.case.x.tool("xdotool", "search", "--pid", self.process.pid)
        windows = out.split()
        self.window = windows[-1] if status == 0 and windows else None
        return self.window is not None

    def shot(self, out):
        """The window's text area."""
        return self.case.x.xwd_ppm(
            ["-id", self.window], out,
            ["-crop", f"{self.width_px}x{self.height_px}+0+0", "+repage", "-strip"])


class Mlterm(Terminal):
    """mlterm as it comes, but for its border and scroll bar, which would stand beside the text
    area in colours of its own: its default white background and its own font, whose cells are
    10 pixels wide and of a height that 200 rows of pixels do not fill."""

    def __init__(self, case, cells, command, title="lorimex-mlterm"):
        self.case = case
        self.title = title
        case.diagnose_file("mlterm said", "mlterm.txt")
        self.process = case.start(
            ["mlterm", "-T", title, "-g", f"{cells[0]}x{cells[1]}+0+0", "--border=0",
             "--sb=false", "-e", *command],
            "starting mlterm", "mlterm.txt", env=case.x.environment())
        case.wait_for("the terminal's size", lambda: case.has_content("size.txt"))
        self.read_size(case)
