"""What every case of the harness stands on: its scratch directory, the scrubbed environment, the
tools it needs, waiting, failing with what it saw, and ending everything it started on every way
out. The X server, the tmux pane and the terminal emulators build on these (x_server.py,
tmux_pane.py, terminals.py).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import ExitStack
from dataclasses import dataclass, field
from typing import Callable

SKIP_STATUS = 77
# What a loaded machine needs for an X server and its clients to come up side by side.
WAIT_SECONDS = 60

# What passes from the caller's environment to every process of a case: PATH, to find the tools,
# and the sanitizers' options. Nothing else does: no setting of the emulated machine (LORIMEX_*,
# whichever exist now or later), nothing of the caller's desktop or terminal (DISPLAY, TMUX,
# COLORTERM, a terminal's own variables) that would steer the program or the terminals it runs
# in.
PASSED_NAMES = ("PATH",)
SANITIZER_OPTIONS = re.compile(r"^[A-Z]+SAN_OPTIONS$")
PINNED_TERM = "xterm-256color"


@dataclass(frozen=True)
class Row:
    """One case: its CTest name, the function that runs it as run(case, programs, row), the tools
    it needs on PATH (it is skipped without them), its time limit in seconds, the CTest fixtures
    it sets up and those it requires (CTest runs a fixture's setup before every case that requires
    it, even one chosen alone, and none of them when the setup fails), and what sets it apart from
    the other rows of its table."""
    name: str
    run: Callable
    needs: tuple = ()
    timeout: int = 120
    sets_up: tuple = ()
    requires: tuple = ()
    params: dict = field(default_factory=dict)

    def __getattr__(self, name):
        if name == "params":
            raise AttributeError(name)
        try:
            return self.params[name]
        except KeyError:
            raise AttributeError(name) from None


def scrubbed_environment(settings=None, home=None):
    """The environment every process of a case starts from: what passes from the caller's, TERM
    pinned, HOME the case's own when given, then only what the case sets (None unsets)."""
    env = {name: value for name, value in os.environ.items()
           if name in PASSED_NAMES or SANITIZER_OPTIONS.match(name)}
    env["TERM"] = PINNED_TERM
    if home is not None:
        env["HOME"] = str(home)
    for name, value in (settings or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    return env


class Skip(Exception):
    """The case cannot run here; the reason is printed and CTest counts it as skipped."""


class Failure(Exception):
    """The case saw something wrong; the message says what."""


class Interrupted(BaseException):
    """A signal asked the case to stop; it still ends what it started."""


def require(*tools):
    for tool in tools:
        if shutil.which(tool) is None and not os.access(tool, os.X_OK):
            raise Skip(f"{tool} is not installed")


class Case:
    """One running case: its name, its scratch directory, what it is doing now (said when it
    stops unexpectedly), what to show when it fails, and what to end when it ends."""

    def __init__(self, name):
        self.name = name
        self.step = "starting"
        self.work = None
        self._diagnostics = []
        self._cleanup = ExitStack()

    # --- the scratch directory and what to end

    def __enter__(self):
        self._cleanup.__enter__()
        self.work = tempfile.mkdtemp(prefix="lorimex-" + self.name.split(".")[-1] + ".")
        self._cleanup.callback(shutil.rmtree, self.work, ignore_errors=True)
        return self

    def __exit__(self, *exc):
        return self._cleanup.__exit__(*exc)

    def path(self, name):
        return os.path.join(self.work, name)

    def on_exit(self, callback, *args):
        self._cleanup.callback(callback, *args)

    def environment(self, settings=None):
        return scrubbed_environment(settings, home=self.work)

    # --- what a failure shows

    def diagnose_with(self, callback):
        """CALLBACK() prints what it knows to standard error when the case fails."""
        self._diagnostics.append(callback)

    def diagnose_file(self, title, name):
        def show():
            said(title, self.path(name))
        self.diagnose_with(show)

    def diagnose(self):
        for callback in self._diagnostics:
            try:
                callback()
            except Exception as error:  # a diagnosis must not hide the failure
                print(f"--- (could not tell: {error})", file=sys.stderr)

    # --- waiting and checking

    def wait_for(self, what, predicate, seconds=WAIT_SECONDS, pause=0.05):
        """Until PREDICATE holds, looking every PAUSE seconds, for at most SECONDS."""
        self.step = f"waiting for {what}"
        deadline = time.monotonic() + seconds
        while not predicate():
            if time.monotonic() >= deadline:
                raise Failure(f"timed out waiting for {what}")
            time.sleep(pause)

    def read(self, name, mode="r"):
        with open(self.path(name), mode) as f:
            return f.read()

    def has_content(self, name):
        try:
            return os.path.getsize(self.path(name)) > 0
        except OSError:
            return False

    def wait_status(self, wanted=0):
        """Waits for the program run by terminal_run.py to end, and fails unless its status (in
        status.txt) is WANTED."""
        self.wait_for("the program to end", lambda: self.has_content("status.txt"))
        status = self.read("status.txt").strip()
        if status != str(wanted):
            raise Failure(f"exit status {status}, not {wanted}")

    # --- processes

    def run(self, args, what, input=None, settings=None, env=None, cwd=None, check=True,
            timeout=WAIT_SECONDS, **kwargs):
        """ARGS run to their end, in the scrubbed environment with SETTINGS (or ENV as given)."""
        self.step = what
        result = subprocess.run(
            [str(a) for a in args], input=input, cwd=cwd or self.work,
            env=env if env is not None else self.environment(settings),
            capture_output=True, timeout=timeout, **kwargs)
        if check and result.returncode != 0:
            raise Failure(f"{what}: status {result.returncode}: {text(result.stderr).strip()}")
        return result

    def start(self, args, what, log, settings=None, env=None, **kwargs):
        """ARGS started in the background, their output in LOG, ended when the case ends."""
        self.step = what
        with open(self.path(log), "wb") as out:
            process = subprocess.Popen(
                [str(a) for a in args], cwd=self.work, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT,
                env=env if env is not None else self.environment(settings), **kwargs)
        self.on_exit(stop_process, process)
        return process


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def text(data):
    return data.decode("utf-8", "replace") if isinstance(data, bytes) else data


def said(title, path):
    """PATH, under a line naming TITLE, when it holds anything; for a failure's diagnosis."""
    try:
        with open(path, "rb") as f:
            content = f.read()
    except OSError:
        return
    if content:
        print(f"--- {title}:", file=sys.stderr)
        print(text(content).rstrip("\n"), file=sys.stderr)


def sleep_until(moment):
    """Until MOMENT of the monotonic clock."""
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


def interrupted(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


def run_case(name, body):
    """Runs BODY(case) for the case NAME and exits with its status: 0 when it held, 1 when it
    failed (after saying what it saw), 77 when it cannot run here."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    status = 0
    try:
        with Case(name) as case:
            try:
                body(case)
                print(f"ok ({name})")
            except Skip:
                raise
            except Failure as failure:
                print(f"FAIL ({name}): {failure}", file=sys.stderr)
                case.diagnose()
                status = 1
            except Interrupted as signal_name:
                print(f"FAIL ({name}): stopped by {signal_name} while {case.step}",
                      file=sys.stderr)
                status = 1
            except Exception as error:
                print(f"FAIL ({name}): stopped with {type(error).__name__}: {error} while "
                      f"{case.step}", file=sys.stderr)
                case.diagnose()
                status = 1
    except Skip as reason:
        print(f"SKIP: {reason}")
        status = SKIP_STATUS
    sys.stdout.flush()
    return status
