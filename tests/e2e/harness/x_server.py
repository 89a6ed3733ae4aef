"""The X server of a case (Xvfb), and the window manager on it (openbox) when the case asks.

Each server has a display number of its own, made from the case's process number, which no other
running case shares: servers left to find a free number themselves (-displayfd alone) try each
other's numbers while they start, and on a loaded machine one was seen to lose its clients to
that. -displayfd then only says when the server is ready. A server that does not come up, or
takes no client, is started again on another number, up to three times.
"""
import os
import re
import subprocess
import sys
import time

from fixtures import Failure, said, stop_process, text

ATTEMPTS = 3


class XServer:
    def __init__(self, case, size, window_manager=False):
        self.case = case
        self.desktop = tuple(int(n) for n in size.split("x")[:2])
        self.display = None
        self._server = None
        self._manager = None
        case.diagnose_with(self.say)
        case.on_exit(self.stop)
        for attempt in range(1, ATTEMPTS + 1):
            if self._start(size, attempt, window_manager):
                return
            self.stop()
        raise Failure(f"the X server or its window manager did not come up, {ATTEMPTS} times")

    @property
    def server_pid(self):
        """The server's process, whose memory a case may measure."""
        return self._server.pid

    def environment(self, settings=None):
        """The case's scrubbed environment with this server's DISPLAY."""
        return self.case.environment({"DISPLAY": self.display, **(settings or {})})

    def _start(self, size, attempt, window_manager):
        case = self.case
        case.step = "starting the X server"
        number = 1000 + (os.getpid() * 3 + attempt) % 50000
        self.display = f":{number}"
        ready = case.path("display")
        with open(ready, "wb") as said_number, open(case.path("xvfb.txt"), "wb") as log:
            # -noreset: by default the server resets itself whenever its last client leaves, and
            # the probes (xprop, xdotool) are often its only clients. A client that connects
            # while it resets can be turned away: the program, started between two probes, then
            # finds no window system.
            self._server = subprocess.Popen(
                ["Xvfb", self.display, "-displayfd", str(said_number.fileno()), "-screen", "0",
                 size, "-nolisten", "tcp", "-noreset"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=[said_number.fileno()],
                env=case.environment())
        # Ready once it says its number; a server that cannot have the number ends instead.
        deadline = time.monotonic() + 20
        while (os.path.getsize(ready) == 0 and self._server.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.1)
        if os.path.getsize(ready) == 0 or not self._answers(5):
            return False
        if not window_manager:
            return True
        case.step = "starting the window manager"
        with open(case.path("openbox.txt"), "wb") as log:
            self._manager = subprocess.Popen(
                ["openbox"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env=case.environment({"DISPLAY": self.display}), cwd=case.work)
        # Up when it names itself on the root window; gone when it could not reach the server.
        deadline = time.monotonic() + 20
        while self._manager.poll() is None and time.monotonic() < deadline:
            if "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"):
                return True
            time.sleep(0.1)
        return False

    def tool(self, *args, timeout=30):
        """An X client of this server run to its end: its status and what it printed."""
        try:
            result = subprocess.run([str(a) for a in args], capture_output=True,
                                    env=self.environment(), timeout=timeout)
        except subprocess.TimeoutExpired:
            return -1, ""
        return result.returncode, text(result.stdout)

    def xprop(self, *args):
        """What xprop says, or "" when it cannot say it."""
        status, out = self.tool("xprop", *args)
        return out if status == 0 else ""

    # --- windows and screenshots

    def frame_extents(self, window):
        """The frame the window manager put around WINDOW: left, right, top, bottom; None until
        it says."""
        said_extents = self.xprop("-id", window, "_NET_FRAME_EXTENTS")
        if " = " not in said_extents:
            return None
        return [int(n) for n in said_extents.split(" = ", 1)[1].replace(",", " ").split()]

    def room(self, window):
        """The room WINDOW's own area has on the desktop, which the window display fits the
        picture to: the whole desktop without a window manager, else what the frame leaves of it
        (None until the window manager says the frame)."""
        if self._manager is None:
            return self.desktop
        extents = self.frame_extents(window)
        if extents is None:
            return None
        left, right, top, bottom = extents
        return (self.desktop[0] - left - right, self.desktop[1] - top - bottom)

    def find_window(self, title):
        """The last mapped window titled exactly TITLE, or None. A search that meets a window as
        it is made or unmade fails, and SDL may make a hidden one while it starts: callers search
        again until the picture is there."""
        status, out = self.tool("xdotool", "search", "--onlyvisible", "--name",
                                f"^{re.escape(title)}$")
        windows = out.split()
        return windows[-1] if status == 0 and windows else None

    def window_shows(self, checker, window, expected_png, size, report):
        """Whether WINDOW is SIZE and shows EXPECTED_PNG, as lorimex_screenshot_check (CHECKER)
        tells; what it said goes to REPORT."""
        status, out = self.tool(checker, window, expected_png, *size, timeout=10)
        with open(report, "w") as f:
            f.write(out)
        return status == 0

    def save_window(self, checker, window, out_ppm, report):
        """What WINDOW shows now, as a binary PPM; whether it could be read."""
        status, out = self.tool(checker, window, "--save", out_ppm)
        with open(report, "w") as f:
            f.write(out)
        return status == 0

    def xwd_ppm(self, xwd_args, out_ppm, convert_args=()):
        """A shot by xwd (of the root window or one window) as a binary PPM, through
        ImageMagick; whether it was taken."""
        dump = subprocess.run(["xwd", "-silent", *xwd_args], capture_output=True,
                              env=self.environment(), timeout=30)
        if dump.returncode != 0:
            return False
        made = subprocess.run(["convert", "xwd:-", *convert_args, "-depth", "8", out_ppm],
                              input=dump.stdout, capture_output=True, timeout=30)
        return made.returncode == 0

    def _answers(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.tool("xprop", "-root")[0] == 0:
                return True
            time.sleep(0.1)
        return False

    def kill(self):
        """The server gone at once, as when it crashes (SIGKILL): its clients lose their
        connection mid-request. What a killed server leaves behind, its lock and its socket, is
        removed, so that a server of another case may take the number later."""
        self._server.kill()
        self._server.wait()
        number = self.display[1:]
        for leftover in (f"/tmp/.X{number}-lock", f"/tmp/.X11-unix/X{number}"):
            try:
                os.unlink(leftover)
            except OSError:
                pass

    def stop(self):
        for process in (self._manager, self._server):
            if process is not None:
                stop_process(process)
        self._manager = self._server = None

    def say(self):
        """What the server wrote, less its ordinary start-up notices, and whether it answers."""
        try:
            with open(self.case.path("xvfb.txt"), "rb") as f:
                lines = [line for line in text(f.read()).splitlines()
                         if "already running" not in line and "CreateListener" not in line]
        except OSError:
            lines = []
        if lines:
            print("--- the X server said:", file=sys.stderr)
            print("\n".join(lines), file=sys.stderr)
        said("the window manager said", self.case.path("openbox.txt"))
        if self._server is not None:
            answers = "answers" if self._answers(1) else "does not answer"
            print(f"--- the X server {self.display} {answers} now", file=sys.stderr)
