"""A soak: many runs in a row of the built program over real pictures in one display, each ended
by its key as a person ends it, with the peak memory of every run and the memory of what shows
them (the terminal, or the X server behind the window) measured as they go. The suite's rows
(soak_cases.py) and the long measurement (bench/soak.py) are this same code with more runs.

The runs are rounds of the same (picture, mode) pairs, so that a run can be held against the
same run of the first round: the pairs are spread over every well-formed picture of the shared
corpus (the folder LORIMEX_TEST_CORPUS names; the repository's samples without it), each in a
mode its screen fits in (a picture larger than every mode, in the largest). In a terminal the
runs go on one after the other in one terminal, started once (soak_driver.py); the window runs
under openbox on an X server started once. A key is sent once the program waits for it, and
the next run starts when the one before has ended.
"""
import os
import re
import statistics
import sys
import time

from fixtures import Failure
from terminals import HERE, Kitty, Xterm
from tmux_pane import Pane
from x_server import XServer

GNU_TIME = "/usr/bin/time"
# The menu's modes, by number.
MODES = {0: (320, 200), 1: (640, 400), 2: (640, 480), 3: (800, 600), 4: (1024, 768)}
ROUNDS = 5
# How long one run may take from its start to its key, and from the key to its end, under the
# sanitizers on a loaded machine.
RUN_SECONDS = 60
# Flat: the last round's largest and median peaks at most ROUND_MARGIN_KIB above the first
# round's, and every run at most RUN_MARGIN_KIB above the same run in the first round. One run's
# peak differs from another's of the same picture by up to about 1 MiB: the pages that the
# loader, the C library and chafa's worker threads touch vary (chafa starts a thread per core,
# and how far each gets is the scheduler's), and under the sanitizers their allocator's too. A
# leak that grew with the runs would move the median and every late run alike. Twice as much
# under the sanitizers.
ROUND_MARGIN_KIB = 1024
RUN_MARGIN_KIB = 2048
# What shows the pictures may grow this much from the end of the first round to the end: its
# scrollback filling with the dialogue's lines, allocators keeping what they freed. A picture
# it kept after each run (a kitty image not deleted, a 1024x768 one is 3 MiB) would be more.
SHOWER_MARGIN_KIB = 16384
# The most one run may take at its peak: the displays' libraries, the screen of the largest
# mode and the frame the display makes of it. The sanitizers' shadow memory and quarantine add
# their own.
PEAK_BOUND_KIB = {"window": 65536, "xterm": 32768, "kitty": 32768, "tmux": 32768}
SANITIZED_FACTOR = 8
# How long a window's run may go on after its key before the key is pressed again.
KEY_AGAIN_SECONDS = 0.3


def gif_size(path):
    """The logical screen's width and height from a GIF's header; None for a file that is none."""
    with open(path, "rb") as f:
        head = f.read(10)
    if len(head) < 10 or head[:6] not in (b"GIF87a", b"GIF89a"):
        return None
    return int.from_bytes(head[6:8], "little"), int.from_bytes(head[8:10], "little")


def pictures(source_dir):
    """Every well-formed picture of the corpus, or the repository's samples without one."""
    corpus = os.environ.get("LORIMEX_TEST_CORPUS", "")
    found = []
    if corpus and os.path.isdir(corpus):
        for folder, subfolders, files in os.walk(corpus):
            subfolders[:] = sorted(name for name in subfolders if name != "broken")
            found += [os.path.join(folder, name) for name in files if name.endswith(".gif")]
    if not found:
        samples = os.path.join(source_dir, "samples")
        found = [os.path.join(samples, name) for name in os.listdir(samples)
                 if name.endswith(".gif")]
    return sorted(found)


def modes_that_fit(size):
    fitting = [mode for mode, (w, h) in MODES.items() if size[0] <= w and size[1] <= h]
    return fitting or [max(MODES)]


def plan(source_dir, runs, rounds=ROUNDS):
    """RUNS (mode, picture) runs: ROUNDS rounds of the same pairs, spread evenly over every pair
    of a picture and a mode that fits it."""
    if runs % rounds:
        raise Failure(f"{runs} runs are no whole number of {rounds} rounds")
    pairs = []
    for picture in pictures(source_dir):
        size = gif_size(picture)
        if size is not None:
            pairs += [(mode, picture) for mode in modes_that_fit(size)]
    if not pairs:
        raise Failure("no picture to show")
    each = runs // rounds
    chosen = [pairs[i * len(pairs) // each] for i in range(each)]
    return chosen * rounds


def resident_kib(pid):
    """What process PID has resident now, from its status in /proc."""
    with open(f"/proc/{pid}/status") as f:
        found = re.search(r"^VmRSS:\s*([0-9]+) kB", f.read(), re.M)
    if not found:
        raise Failure(f"process {pid} says no resident size")
    return int(found.group(1))


def child_of(pid):
    """The one child of process PID, or None while it has none."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


# The system calls that wait on descriptors, by number, and which of their arguments is the
# time limit: poll's is a number of milliseconds, -1 for none; ppoll's a pointer, null for none.
POLL = {"x86_64": 7}
PPOLL = {"x86_64": 271, "aarch64": 73, "riscv64": 73, "ppc64le": 281, "s390x": 302}


def waits_for_ever(pid):
    """Whether process PID is blocked in a poll without a time limit: the terminal's key wait,
    where nothing else waits so (the terminal's answers and the painting's looks at the keyboard
    have limits). Read from what the kernel says the process is blocked in."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            words = f.read().split()
    except (FileNotFoundError, ProcessLookupError):
        return False
    except OSError as error:
        raise Failure(f"cannot tell what the program waits for: {error}") from None
    if len(words) < 4 or not words[0].isdigit():
        return False
    number, limit = int(words[0]), int(words[3], 16)
    machine = os.uname().machine
    if number == POLL.get(machine):
        return limit in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)
    return number == PPOLL.get(machine) and limit == 0


class Progress:
    """What the driver's log says so far."""

    def __init__(self, path):
        self.path = path
        self.started = {}
        self.ended = {}
        self.finished = False
        self._at = 0

    def read(self):
        try:
            with open(self.path) as f:
                f.seek(self._at)
                lines = f.read()
        except OSError:
            return
        complete = lines[:lines.rfind("\n") + 1]
        self._at += len(complete)
        for line in complete.splitlines():
            words = line.split()
            if words[0] == "start":
                self.started[int(words[1])] = int(words[2])
            elif words[0] == "end":
                self.ended[int(words[1])] = (int(words[2]), int(words[3]))
            elif words[0] == "finished":
                self.finished = True


def until(case, what, predicate):
    """As case.wait_for, with shorter looks: a soak waits this way hundreds of times."""
    case.wait_for(what, predicate, RUN_SECONDS, pause=0.005)


def driver_line(case, lorimex, settings, stay):
    return [sys.executable, "-B", os.path.join(HERE, "soak_driver.py"), case.path("plan.txt"),
            case.path("soak.log"), *(["--stay"] if stay else []),
            *(f"{name}={value}" for name, value in settings.items()), "--", lorimex]


class Shown:
    """One display's part: starts the driver where the runs are shown, tells when run I's
    program waits for its key and sends it, and names the process whose memory is measured."""

    def __init__(self, case, display, lorimex):
        self.case = case
        self.display = display
        if display == "window":
            self.x = XServer(case, "1280x1024x24", window_manager=True)
            # A session of its own, without a terminal: the window's own key ends each run.
            self.driver = case.start(driver_line(case, lorimex, {"LORIMEX_DISPLAY": "window"},
                                                 False),
                                     "starting the runs", "driver.txt",
                                     env=self.x.environment(), start_new_session=True)
            self.shower = self.x.server_pid
            self.shower_name = "the X server"
        elif display in ("xterm", "kitty"):
            self.x = case.x = XServer(case, "1280x1024x24")
            settings = {"LORIMEX_DISPLAY": "terminal",
                        "LORIMEX_TERMINAL": "sixels" if display == "xterm" else "kitty"}
            kind = Xterm if display == "xterm" else Kitty
            terminal = kind(case, (80, 24), driver_line(case, lorimex, settings, True))
            self.shower = terminal.process.pid
            self.shower_name = display
            # With no window manager, the keyboard goes to the window under the pointer.
            self.x.tool("xdotool", "mousemove", "20", "20")
        else:
            self.pane = Pane(case, case.environment())
            self.pane.type_line(f"cd '{case.work}'")
            line = " ".join(f"'{word}'" for word in
                            driver_line(case, lorimex, {"LORIMEX_DISPLAY": "terminal"}, True))
            self.pane.type_line(f"exec {line}")
            self.shower = int(self.pane.flag("pid"))
            self.shower_name = "tmux"
        case.diagnose_with(lambda: print("--- the runs' log, its end:\n" + "".join(
            open(case.path("soak.log")).readlines()[-6:]), file=sys.stderr))

    def ready(self, program):
        """Whether PROGRAM waits for its key: in a terminal, its poll without a limit; in the
        window, the window up."""
        if self.display != "window":
            return waits_for_ever(program)
        status, out = self.x.tool("xdotool", "search", "--onlyvisible", "--pid", program)
        windows = out.split()
        self.window = windows[-1] if status == 0 and windows else None
        return self.window is not None

    def key(self):
        if self.display == "window":
            # Typed as a keyboard types, to the window that has the focus (openbox gives it to
            # the new window): a key sent to the window as a synthetic event is lost in about
            # every other run, within SDL, where a real key is not.
            self.x.tool("xdotool", "key", "space")
        elif self.display == "tmux":
            self.pane.send("x")
        else:
            self.x.tool("xdotool", "type", "x")


def soak(case, display, lorimex, source_dir, runs, sanitized=False):
    """RUNS runs in DISPLAY ("window", "xterm", "kitty" or "tmux"), checked; returns the figures:
    the peaks of every run, and the memory of what shows them after the first round and at the
    end."""
    steps = plan(source_dir, runs)
    with open(case.path("plan.txt"), "w") as f:
        f.writelines(f"{mode}\t{picture}\n" for mode, picture in steps)
    shown = Shown(case, display, lorimex)
    progress = Progress(case.path("soak.log"))
    each = runs // ROUNDS
    shower_kib = []
    again = set()
    started = time.monotonic()
    for number in range(runs):
        def has_started():
            progress.read()
            return number in progress.started or number in progress.ended
        until(case, f"run {number} to start", has_started)
        program = None

        def waits():
            nonlocal program
            progress.read()
            if number in progress.ended:
                return True
            program = program or child_of(progress.started[number])
            return program is not None and shown.ready(program)
        until(case, f"run {number} to wait for its key", waits)
        if number not in progress.ended:
            shown.key()
        keyed = time.monotonic()

        def has_ended():
            nonlocal keyed
            progress.read()
            if number in progress.ended:
                return True
            if shown.display == "window" and time.monotonic() - keyed > KEY_AGAIN_SECONDS:
                # A key that reaches a window just mapped can be lost (SDL 2 takes the focus
                # that the window was given only some 200 ms later); a person presses again.
                shown.key()
                keyed = time.monotonic()
                again.add(number)
            return False
        until(case, f"run {number} to end", has_ended)
        status, _ = progress.ended[number]
        if status != 0:
            mode, picture = steps[number]
            said = case.read("errors.txt")[-2000:] if case.has_content("errors.txt") else ""
            raise Failure(f"run {number} (mode {mode}, {picture}) ended with status {status}"
                          + (f"; standard error:\n{said}" if said else ""))
        if number + 1 in (each, runs):
            shower_kib.append(resident_kib(shown.shower))
    seconds = time.monotonic() - started
    until(case, "the driver's end", lambda: progress.read() or progress.finished)
    if case.has_content("errors.txt"):
        raise Failure("runs wrote to standard error:\n" + case.read("errors.txt")[-2000:])

    peaks = [progress.ended[number][1] for number in range(runs)]
    figures = {"display": display, "runs": runs, "seconds": seconds, "peaks": peaks,
               "first_round_max": max(peaks[:each]), "last_round_max": max(peaks[-each:]),
               "shower": shown.shower_name, "shower_kib": shower_kib, "keyed_again": len(again)}
    check(figures, steps, sanitized)
    return figures


def check(figures, steps, sanitized):
    """Flat, as ROUND_MARGIN_KIB and RUN_MARGIN_KIB say; no run above the display's bound; what
    shows the pictures grown by at most SHOWER_MARGIN_KIB since the first round."""
    peaks, runs = figures["peaks"], figures["runs"]
    each = runs // ROUNDS
    scale = SANITIZED_FACTOR if sanitized else 1
    bound = PEAK_BOUND_KIB[figures["display"]] * scale
    scale_margin = 2 if sanitized else 1
    wrong = []
    if min(peaks) <= 0:
        wrong.append("GNU time gave no peak for a run")
    for number in range(each, runs):
        first = peaks[number % each]
        if peaks[number] > first + RUN_MARGIN_KIB * scale_margin:
            mode, picture = steps[number]
            wrong.append(f"run {number} (mode {mode}, {picture}) took {peaks[number]} KiB, "
                         f"{peaks[number] - first} KiB more than in the first round")
    for what, first, last in (
            ("largest", figures["first_round_max"], figures["last_round_max"]),
            ("median", statistics.median(peaks[:each]), statistics.median(peaks[-each:]))):
        if last > first + ROUND_MARGIN_KIB * scale_margin:
            wrong.append(f"the last round's {what} peak, {last:.0f} KiB, is more than "
                         f"{ROUND_MARGIN_KIB * scale_margin} KiB above the first round's, "
                         f"{first:.0f} KiB")
    if max(peaks) > bound:
        wrong.append(f"a run took {max(peaks)} KiB, above {bound} KiB")
    after_first, at_end = figures["shower_kib"]
    if at_end > after_first + SHOWER_MARGIN_KIB:
        wrong.append(f"{figures['shower']} grew from {after_first} KiB after the first round to "
                     f"{at_end} KiB at the end")
    if wrong:
        raise Failure("; ".join(wrong[:10]) + (f"; and {len(wrong) - 10} more"
                                                 if len(wrong) > 10 else ""))


def summary(figures):
    """One line of what the soak saw."""
    peaks = figures["peaks"]
    after_first, at_end = figures["shower_kib"]
    return (f"{figures['display']}: {figures['runs']} runs in {figures['seconds']:.0f} s, every "
            f"one ended 0 on its key; peak memory {min(peaks)} to {max(peaks)} KiB (median "
            f"{statistics.median(peaks):.0f}), first round's largest {figures['first_round_max']}"
            f" KiB, last round's {figures['last_round_max']} KiB; {figures['shower']} "
            f"{after_first} KiB after the first round, {at_end} KiB at the end"
            + (f"; {figures['keyed_again']} runs took a second key" if figures["keyed_again"]
               else ""))
