"""The displays under storms, in real clients: the window resized, covered and typed at far faster
than a person would, the terminals resized over and over, a keyboard that never stops, and the
display lost outright (the X server killed, the terminal hung up) part-way through a picture.

The window rows run lorimex from a shell in a tmux pane (tmux_pane.py) on an X server of the
case's own (x_server.py), storming the window with lorimex_window_storm; the terminal rows run it
in xterm (terminals.py), in a tmux pane, or on a pty of the case's own (Pty, below), whose far
end the case holds. Every row ends within its time limit or fails: a storm that hangs the
program is a failure, not a slow pass.
"""
import fcntl
import os
import platform
import re
import signal
import struct
import subprocess
import termios
import threading
import time

import screen_check
import terminal_cases
import window_cases
from fit import fit_picture
from fixtures import WAIT_SECONDS, Failure, Row, sleep_until
from pixel_terminal_cases import exact_then_key, headless_screen, type_mode
from terminals import Xterm, run_line
from tmux_pane import MENU, RUN_WITH_ERR, Pane
from viewer_runs import headless_snapshot
from x_server import XServer

TITLE = "LORIMEX - picture.gif"
MODE0 = (320, 200)
LOST_X = "lorimex: the connection to the X server was lost"
LOST_TERMINAL = "lorimex: the terminal was lost"
GNU_TIME = "/usr/bin/time"
TAKE_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[?1049l"
SHOW_CURSOR = b"\x1b[?25h"
# How much more a run may take at its peak for 10,000 keys typed while the picture paints than
# for one: the key wait needs one key, and what is kept of the rest is bounded. Under the
# sanitizers every block the window system's libraries take for an event is larger by its red
# zones, and their allocator keeps its own caches: 2.3 MiB was seen there, against 10 MiB with
# every key kept (5.7 MiB without the sanitizers).
KEYS_ALLOWED_KIB = 1024
SANITIZED_KEYS_ALLOWED_KIB = 4096


def make_photo(case, programs):
    case.run([programs.gifgen, "photo", "320", "200", case.path("picture.gif")],
             "making the picture")
    return os.path.getsize(case.path("picture.gif"))


def line_seconds(size, rate):
    # Ten bits a byte.
    return size * 10 / rate


def storm(x, programs, *args, timeout=WAIT_SECONDS):
    status, _ = x.tool(programs.window_storm, *args, timeout=timeout)
    if status != 0:
        raise Failure(f"lorimex_window_storm {args[0]} ended with status {status}")


def find_window(case):
    case.window = case.x.find_window(TITLE)
    return case.window is not None


# --- the window's pixels against the snapshot at whatever size it has


def window_picture_report(shot_path, expected_path):
    """Whether the window's shot (binary PPM) is the snapshot (PPM) scaled nearest-neighbour to
    the displays' fit in the whole window, centred, with black all around; and what it saw."""
    ww, wh, shot = screen_check.read_ppm(shot_path)
    mw, mh, snap = screen_check.read_ppm(expected_path)
    pw, ph = fit_picture((mw, mh), (ww, wh))
    left, top = (ww - pw) // 2, (wh - ph) // 2
    columns = [screen_check.nearest(x, pw, mw) for x in range(pw)]
    rows_of = {}
    wrong_rows = []
    black_row = b"\0\0\0" * ww
    for y in range(wh):
        line = shot[3 * y * ww:3 * (y + 1) * ww]
        if not top <= y < top + ph:
            expected = black_row
        else:
            sy = screen_check.nearest(y - top, ph, mh)
            if sy not in rows_of:
                source = snap[3 * sy * mw:3 * (sy + 1) * mw]
                rows_of[sy] = b"".join(source[3 * x:3 * x + 3] for x in columns)
            expected = b"\0\0\0" * left + rows_of[sy] + b"\0\0\0" * (ww - left - pw)
        if line != expected:
            wrong_rows.append(y)
    report = f"window {ww}x{wh}, picture {pw}x{ph} at {left},{top}; rows off: {len(wrong_rows)}"
    if wrong_rows:
        report += f", first {wrong_rows[0]}"
    return not wrong_rows, (ww, wh), report


def window_shows_snapshot(case, programs):
    """Whether the window shows the snapshot at its own size now; the report in check.txt."""
    if not case.x.save_window(programs.screenshot_check, case.window, case.path("shot.ppm"),
                              case.path("check.txt")):
        return False
    ok, size, report = window_picture_report(case.path("shot.ppm"), case.path("expected.ppm"))
    case.window_size = size
    with open(case.path("check.txt"), "w") as f:
        f.write(report + "\n")
    return ok


def expected_ppm(case):
    case.run(["convert", case.path("expected.png"), "-depth", "8", case.path("expected.ppm")],
             "reading the snapshot")


# --- the window in a pane: what the window rows share


def window_start(case, programs, rate, prefix="", manager=True):
    """lorimex in a window at RATE bit/s from the pane's shell, PREFIX before it, mode 0 typed;
    the pane, and the moment the mode went. A second run of the case has the same X server and
    pane as the first."""
    case.programs = programs
    if getattr(case, "pane", None) is None:
        case.diagnose_file("lorimex's standard error", "err.txt")
        case.diagnose_file("the last comparison", "check.txt")
        case.x = XServer(case, "1280x1024x24", window_manager=manager)
        case.pane = Pane(case, case.x.environment())
        case.pane.type_line(f"ulimit -c 0; cd '{case.work}'")
    pane = case.pane
    pane.type_line("clear")
    pane.wait_flag("a clear pane", "cursor_y", "0")
    pane.launch(f"LORIMEX_DISPLAY=window LORIMEX_BAUD={rate} LORIMEX_SNAPSHOT=shown.png {prefix}"
                f"{RUN_WITH_ERR} '{programs.lorimex}' picture.gif")
    pane.type_line("0")
    started = time.monotonic()
    case.wait_for("the window", lambda: find_window(case))
    return pane, started


def standard_error(case):
    return case.read("err.txt").rstrip("\n") if case.has_content("err.txt") else ""


def window_resized_while_arriving(case, programs, row):
    """200 resizes in 10 s while the picture arrives at 9600 bit/s (about 15 s), the last to
    1000 x 700: once the picture is whole the window shows it at the fit of that size, black
    around it; a key ends the run with status 0 and the headless display's snapshot."""
    seconds = line_seconds(make_photo(case, programs), 9600)
    headless_snapshot(case, programs, "picture.gif", 0)
    expected_ppm(case)
    pane, started = window_start(case, programs, 9600)
    case.step = "resizing the window"
    storm(case.x, programs, "resize", case.window, 200, 10, 1000, 700)
    if not pane.lorimex_running():
        raise Failure("the program ended during the resizes")
    sleep_until(started + seconds + 1)
    case.wait_for("the whole picture at the window's last size",
                  lambda: window_shows_snapshot(case, programs), seconds=20)
    print(case.read("check.txt"), end="")
    if case.window_size != (1000, 700):
        raise Failure(f"the window is {case.window_size}, not the last size asked, 1000 x 700")
    case.x.tool("xdotool", "key", "--window", case.window, "space")
    case.wait_for("the program to end", pane.ended)
    pane.status_is(0)
    pane.modes_given_back()
    if standard_error(case):
        raise Failure(f"standard error: {standard_error(case)}")
    if case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless display's")


def covered_and_uncovered(case, x, pane, row, size):
    """Another window mapped over the picture and unmapped 100 times, or the window itself
    unmapped and mapped again (as it is iconified and brought back): the window's pixels are the
    snapshot's again afterwards. The X server keeps nothing of what was covered (no backing
    store): the program draws it again."""
    case.step = f"the storm: {row.storm}"
    storm(x, case.programs, row.storm, case.window, 100)
    if not pane.lorimex_running():
        raise Failure("the program ended during the storm")
    case.wait_for("the picture back after the storm",
                  lambda: x.window_shows(case.programs.screenshot_check, case.window,
                                         case.path("expected.png"), size, case.path("check.txt")),
                  seconds=20)


def window_case_with_programs(case, programs, row):
    case.programs = programs
    window_cases.window_case(case, programs, row)


def key_storm_window(case, programs, row):
    """The window typed at while the picture arrives at 38400 bit/s; the run's peak memory."""
    seconds = line_seconds(make_photo(case, programs), 38400)
    pane, started = window_start(case, programs, 38400,
                                 prefix=f"{shell_settings(sanitizer_settings(programs))}{GNU_TIME} -f %M -o "
                                        "peak.txt ", manager=False)
    case.step = f"typing {row.keys} keys at the window"
    case.started_typing = time.monotonic()
    # 5000 keys a second, sixty times as fast as xdotool types by default: between two of the
    # program's looks at the window (every 20 ms) about 100 arrive, which the window system's
    # library reads whole before SDL sees them.
    storm(case.x, programs, "keys", case.window, row.keys, row.keys / 5000)
    print(f"the keys typed from {case.started_typing - started:.1f} s to "
          f"{time.monotonic() - started:.1f} s after the mode")
    case.wait_for("the program to end", pane.ended, seconds=seconds + 20)
    return ended_on_the_first_key(case, pane, started, seconds)


def sanitizer_settings(programs):
    """What a run whose peak memory is measured sets for AddressSanitizer: the bound is on the
    program's own memory, and the runtime keeps what the program frees in a quarantine of up to
    256 MiB, to catch its use after the free. Each key the window system's libraries handle
    allocates and frees a few kilobytes, so a storm of keys would fill that quarantine, not the
    program's memory. Nothing without the sanitizers."""
    if not programs.sanitized:
        return {}
    options = os.environ.get("ASAN_OPTIONS", "")
    return {"ASAN_OPTIONS": (options + ":" if options else "") + "quarantine_size_mb=0"}


def shell_settings(settings):
    return "".join(f"{name}='{value}' " for name, value in settings.items())


def ended_on_the_first_key(case, pane, started, seconds):
    """The run, paced for SECONDS from STARTED, ended by the keys typed meanwhile once the picture
    was whole, with status 0 and the terminal given back; its peak memory in KiB."""
    took = time.monotonic() - started
    print(f"ended {took:.1f} s after the mode; the picture takes {seconds:.1f} s to arrive")
    if took < seconds * 0.9:
        raise Failure(f"the program ended after {took:.1f} s, before the picture had arrived")
    if took > seconds + 10:
        raise Failure(f"the program ended only after {took:.1f} s: the keys were not kept for "
                      "the key wait")
    pane.status_is(0)
    pane.modes_given_back()
    if standard_error(case):
        raise Failure(f"standard error: {standard_error(case)}")
    return int(case.read("peak.txt").split()[-1])


# --- a pty of the case's own, for the keyboard storm and the hang-up


class Pty:
    """lorimex on a pty of 80 x 24 cells whose far end the case holds: everything the program
    writes is read as it comes (kept in self.sent), keys are written into it, and the far end can
    be closed, which hangs the terminal up. The program is the session's leader and the pty its
    controlling terminal, as a shell's job in its own terminal window is."""

    def __init__(self, case, command, settings, ignore_hangup=False):
        self.case = case
        self.sent = bytearray()
        self.reading = threading.Event()
        self.reading.set()
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 384, 1280))
        # Held open here, to read the modes the program leaves on the terminal.
        self.slave = slave
        case.on_exit(self.close)

        def in_child():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if ignore_hangup:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)

        case.step = "starting lorimex on a pty"
        with open(case.path("err.txt"), "wb") as err:
            self.process = subprocess.Popen(
                [str(word) for word in command], stdin=slave, stdout=slave, stderr=err,
                cwd=case.work, env=case.environment(settings), start_new_session=True,
                preexec_fn=in_child)
        case.on_exit(self.stop)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.saved = termios.tcgetattr(slave)

    def _read(self):
        while True:
            self.reading.wait()
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.sent += data

    def write(self, data):
        os.write(self.master, data)

    def all_sent(self):
        """Everything the program wrote, once it has ended: the reader runs on its own, so what
        the program wrote last may still wait in the pty, or be read and not yet kept."""
        def waiting():
            return struct.unpack("i", fcntl.ioctl(self.master, termios.FIONREAD, b"\0" * 4))[0]
        kept = -1
        while kept != len(self.sent) or waiting():
            kept = len(self.sent)
            self.case.wait_for("the pty read to its end", lambda: not waiting())
            time.sleep(0.05)
        return bytes(self.sent)

    def wait_sent(self, what, pattern):
        self.case.wait_for(what, lambda: pattern in self.sent)

    def hang_up(self):
        os.close(self.master)
        self.master = -1

    def wait_end(self, seconds):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {seconds} s") from None

    def modes_given_back(self):
        lflag = termios.tcgetattr(self.slave)[3]
        if not lflag & termios.ICANON or not lflag & termios.ECHO:
            raise Failure("echo or canonical mode is still off on the terminal")

    def keys_left(self):
        """How many bytes typed into the terminal are still there for the next program to read
        (the shell, after this one): all of them, lines or not, as a program in raw mode sees
        them."""
        modes = termios.tcgetattr(self.slave)
        modes[3] &= ~termios.ICANON
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = -1


def key_storm_terminal(case, programs, row):
    """Symbols on a pty, the picture arriving at 38400 bit/s, KEYS bytes written into the pty
    while it paints: the program ends once it is whole, status 0, the terminal given back, the
    screen left; its peak memory in KiB."""
    seconds = line_seconds(make_photo(case, programs), 38400)
    case.diagnose_file("lorimex's standard error", "err.txt")
    settings = {"LORIMEX_DISPLAY": "terminal", "LORIMEX_TERMINAL": "symbols",
                "LORIMEX_BAUD": "38400", **sanitizer_settings(programs)}
    pty = Pty(case, [GNU_TIME, "-f", "%M", "-o", case.path("peak.txt"), programs.lorimex,
                     "picture.gif"], settings)
    pty.wait_sent("the mode menu", MENU.encode())
    pty.write(b"0\r")
    started = time.monotonic()
    pty.wait_sent("the screen taken", TAKE_SCREEN)
    case.step = f"typing {row.keys} keys into the pty"
    for at in range(0, row.keys, 100):
        pty.write(b"x" * min(100, row.keys - at))
    status = pty.wait_end(seconds + 20)
    took = time.monotonic() - started
    print(f"ended {took:.1f} s after the mode; the picture takes {seconds:.1f} s to arrive")
    if status != 0:
        raise Failure(f"exit status {status}")
    if took < seconds * 0.9:
        raise Failure(f"the program ended after {took:.1f} s, before the picture had arrived")
    pty.modes_given_back()
    # The key that ended the wait took the rest with it: nothing is left for the shell.
    left = pty.keys_left()
    if left:
        raise Failure(f"{left} of the keys typed are left for the program after this one")
    sent = pty.all_sent()
    leave = sent.rfind(LEAVE_SCREEN)
    if leave < 0 or SHOW_CURSOR not in sent[sent.rfind(b"\x1b[0m"):]:
        raise Failure("the screen was not given back with the cursor shown")
    if case.has_content("err.txt"):
        raise Failure(f"standard error: {case.read('err.txt')}")
    return int(case.read("peak.txt").split()[-1])


def keys_bounded(case, programs, row):
    """One key typed while the picture paints, then 10,000, in two runs of the same case: the
    second may take little more memory than the first."""
    peaks = []
    for keys in (1, 10000):
        one = Row(row.name, row.run, params={**row.params, "keys": keys})
        peaks.append(row.storm(case, programs, one))
    print(f"peak resident memory: {peaks[0]} KiB with one key, {peaks[1]} KiB with 10,000")
    allowed = SANITIZED_KEYS_ALLOWED_KIB if programs.sanitized else KEYS_ALLOWED_KIB
    if peaks[1] - peaks[0] > allowed:
        raise Failure(f"10,000 keys took {peaks[1] - peaks[0]} KiB more than one, above "
                      f"{allowed} KiB")


# --- the display lost


def x_server_killed(case, programs, row):
    """Xvfb killed with SIGKILL while the picture arrives at 9600 bit/s and its bands are drawn:
    the program ends within a few seconds with status 1 and the one line saying the connection
    was lost (no signal, no sanitizer report), the terminal given back."""
    make_photo(case, programs)
    pane, _ = window_start(case, programs, 9600, manager=False)
    time.sleep(2)
    if not pane.lorimex_running():
        raise Failure("the program ended before the server was killed")
    case.step = "killing the X server"
    case.x.kill()
    killed = time.monotonic()
    case.wait_for("the program to end", pane.ended, seconds=15)
    print(f"ended {time.monotonic() - killed:.1f} s after the server was killed")
    pane.status_is(1)
    pane.modes_given_back()
    if standard_error(case) != LOST_X:
        raise Failure(f"standard error: {standard_error(case)}")


def terminal_hung_up(case, programs, row):
    """The pty's far end closed while a band of the picture (arriving at 9600 bit/s) is being
    written, the program blocked in the write: it ends within a few seconds. A hang-up is SIGHUP,
    which ends it as that signal does (status 129); where SIGHUP is ignored (nohup), the writes
    fail and it ends with status 1 and one line saying the terminal was lost."""
    make_photo(case, programs)
    case.diagnose_file("lorimex's standard error", "err.txt")
    settings = {"LORIMEX_DISPLAY": "terminal", "LORIMEX_TERMINAL": row.drawing,
                "LORIMEX_BAUD": "9600"}
    pty = Pty(case, [programs.lorimex, "picture.gif"], settings, ignore_hangup=row.nohup)
    pty.wait_sent("the mode menu", MENU.encode())
    pty.write(b"0\r")
    pty.wait_sent("the screen taken", TAKE_SCREEN)
    time.sleep(1.5)
    # Nothing read from here on: the program's next band fills what the pty holds and its write
    # waits there, part-way through an image.
    case.step = "letting the output back up"
    pty.reading.clear()
    time.sleep(1.5)
    if pty.process.poll() is not None:
        raise Failure("the program ended before the hang-up")
    # Where the kernel tells (x86-64, and /proc/PID/syscall open to the case).
    if platform.machine() == "x86_64" and in_write(pty.process.pid) is not None:
        case.wait_for("the program to wait in a write to the terminal",
                      lambda: in_write(pty.process.pid), seconds=10)
    stack = read_stack(pty.process.pid)
    case.step = "hanging up"
    pty.hang_up()
    pty.reading.set()
    hung_up = time.monotonic()
    status = pty.wait_end(15)
    print(f"ended {time.monotonic() - hung_up:.1f} s after the hang-up, status {status}; "
          f"it was {stack}")
    wanted = 1 if row.nohup else -signal.SIGHUP
    if status != wanted:
        raise Failure(f"status {status}, not {wanted}")
    err = case.read("err.txt").rstrip("\n") if case.has_content("err.txt") else ""
    if err != (LOST_TERMINAL if row.nohup else ""):
        raise Failure(f"standard error: {err}")


# write(2)'s number on x86-64, as /proc/PID/syscall gives it.
WRITE_SYSCALL = 1


def in_write(pid):
    """Whether the process waits in write(2) now; None when the kernel does not say."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            said = f.read().split()
    except OSError:
        return None
    return bool(said) and said[0] == str(WRITE_SYSCALL)


def read_stack(pid):
    """What the process waits in, as the kernel says (for the report)."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return "waiting in " + (f.read().strip() or "nothing")
    except OSError:
        return "not to be seen"


# --- the terminals resized


def tmux_resized_over_and_over(case, pane, row):
    """The pane resized 200 times, as fast as tmux takes it, the last to 100 x 30: the picture
    fitted to that."""
    case.step = "resizing the pane"
    for i in range(1, 200):
        pane.tmux("resize-window", "-t", "t", "-x", str(20 + (i * 37) % 180),
                  "-y", str(6 + (i * 13) % 54))
    pane.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
    if not pane.lorimex_running():
        raise Failure("the program ended during the resizes")
    wanted = terminal_cases.symbols_shape(row.mode, (100, 30))
    case.wait_for(f"the picture fitted to 100 x 30 ({wanted})",
                  lambda: terminal_cases.shape(pane, case.colour) == wanted)


def xterm_resized_over_and_over(case, programs, row):
    """xterm drawing sixels, resized 200 times in 10 s with the picture up, the last to 100 x 30
    cells: every pixel of the picture at that size and black around it, then a key ends it with
    status 0, and the screen is given back with the cursor shown."""
    picture = os.path.join(programs.source_dir, "samples", row.picture)
    headless_screen(case, programs, picture, row.mode)
    case.diagnose_file("lorimex's standard error", "err.txt")
    case.diagnose_file("the last comparison", "check.txt")
    case.x = XServer(case, row.desktop)
    settings = {"LORIMEX_DISPLAY": "terminal", "LORIMEX_TERMINAL": "sixels",
                "LORIMEX_SNAPSHOT": case.path("shown.png")}
    terminal = Xterm(case, row.cells, run_line(settings, [programs.lorimex, picture]),
                     log="log.txt")
    type_mode(case, row.mode)
    case.wait_for("the first sixels", lambda: case.has_content("log.txt")
                  and re.search(rb"\x1bP[0-9;]*q", case.read("log.txt", "rb")) is not None)
    status, out = case.x.tool("xdotool", "search", "--name", f"^{terminal.title}$")
    if status != 0 or not out.split():
        raise Failure("no xterm window")
    window = out.split()[0]
    columns, rows = 100, 30
    case.step = "resizing xterm"
    status, _ = case.x.tool(programs.window_storm, "resize", window, 200, 10,
                            columns * terminal.cell_w + 2 * terminal.border,
                            rows * terminal.cell_h + 2 * terminal.border)
    if status != 0:
        raise Failure(f"lorimex_window_storm resize ended with status {status}")
    if case.has_content("status.txt"):
        raise Failure("the program ended during the resizes")
    terminal.columns, terminal.rows = columns, rows
    exact_then_key(case, terminal, row)
    log = case.read("log.txt", "rb")
    leave = log.rfind(LEAVE_SCREEN)
    if leave < 0 or log.rfind(b"\x1bP") > leave or SHOW_CURSOR not in log[log.rfind(b"\x1b\\"):]:
        raise Failure("the screen was not given back, with the cursor shown, after the last "
                      "sixels")


def window_row(name, run, needs=(), timeout=90, **params):
    return Row("display.storm." + name, run, needs=("Xvfb", "xdotool", "xprop", "tmux") + needs,
               timeout=timeout, params=params)


ROWS = [
    # the window resized 200 times in 10 s while a photograph arrives at 9600 bit/s, under a
    # window manager: at the end the picture at the fit of the last size, black around it
    window_row("window-resize", window_resized_while_arriving, needs=("openbox", "convert")),
    # the window covered by another and uncovered 100 times while the picture waits for its key:
    # the picture is all back, pixel for pixel, and a key ends it as ever
    # and the window itself unmapped and mapped again 100 times
    *(Row(f"display.storm.window-{storm_kind}", window_case_with_programs,
          needs=("Xvfb", "xdotool", "tmux", "xprop"), timeout=90,
          params={"picture": "photo 320 200", "mode": 0, "desktop": "1280x1024",
                  "file": "picture.gif", "title": "picture.gif", "status": 0, "frame": False,
                  "start": "menu", "ending": "window-key", "during": (covered_and_uncovered,),
                  "storm": storm_kind})
      for storm_kind in ("cover", "hide")),
    # 10,000 keys typed at the window while the picture arrives at 38400 bit/s: the program
    # ends once it is whole (the first key), status 0, and takes little more memory than for
    # one key
    window_row("window-keys", keys_bounded, needs=(GNU_TIME,), storm=key_storm_window),
    # the same with 10,000 bytes written into a pty drawn with symbols
    Row("display.storm.terminal-keys", keys_bounded, needs=(GNU_TIME,), timeout=90,
        params={"storm": key_storm_terminal}),
    # the X server killed while the bands of a picture arriving at 9600 bit/s are drawn
    window_row("x-killed", x_server_killed),
    # the terminal hung up while a sixel or a kitty band is written; and with SIGHUP ignored
    *(Row(f"display.storm.hangup-{drawing}{'-nohup' if nohup else ''}", terminal_hung_up,
          timeout=60, params={"drawing": drawing, "nohup": nohup})
      for drawing, nohup in (("sixels", False), ("kitty", False), ("sixels", True))),
    # xterm drawing sixels resized 200 times in 10 s with the picture up
    Row("display.storm.xterm-resize", xterm_resized_over_and_over,
        needs=("Xvfb", "xprop", "xterm", "xdotool", "xwd", "convert"), timeout=120,
        params={"cells": (80, 24), "mode": 0, "picture": "photo-320x200.gif",
                "desktop": "1280x1024x24", "limit": 1000, "terminal": Xterm}),
    # a tmux pane drawn with symbols resized 200 times with the picture up: the picture fitted
    # to the last size, then everything given back as after any key
    Row("display.storm.tmux-resize", terminal_cases.terminal_case, needs=("tmux",), timeout=90,
        params={"launch": terminal_cases.SYMBOLS, "mode": 0, "status": 0, "ending": "key",
                "protocol": "symbols", "sent": b"",
                "shape": terminal_cases.symbols_shape(0, terminal_cases.PANE),
                "during": (tmux_resized_over_and_over,)}),
]
