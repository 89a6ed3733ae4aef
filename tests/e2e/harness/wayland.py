"""The Wayland compositor of a case, headless: sway (wlroots, with a seat that has no devices; its
windows are read back with grim and typed into with wtype) or weston (whose headless back end
offers no seat at all).

sway refuses to run as root, so a compositor started by root runs as the unprivileged user
nobody; its configuration and its runtime directory (where its socket is) are in a scratch
directory of their own that nobody can reach, since the case's own directory and the checkout
may be in folders only root can enter. The clients of a case (the program, foot, grim) run as
the case runs them and connect to the socket by its full path, as WAYLAND_DISPLAY allows.
"""
import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from fixtures import Failure, said, stop_process, text

UNPRIVILEGED = "nobody"
# What waits for a compositor to come up on a loaded machine.
START_SECONDS = 30


class Compositor:
    def __init__(self, case, kind, size=(1280, 1024)):
        """KIND is "sway" or "weston", its one output SIZE pixels."""
        self.case = case
        self.kind = kind
        self.size = size
        self._process = None
        self.scratch = tempfile.mkdtemp(prefix=f"lorimex-{kind}.")
        case.on_exit(shutil.rmtree, self.scratch, True)
        case.on_exit(self.stop)
        case.diagnose_with(self.say)
        self.log = case.path(f"{kind}.txt")
        self.runtime = os.path.join(self.scratch, "runtime")
        os.mkdir(self.runtime, 0o700)
        launcher = []
        if os.geteuid() == 0:
            user = pwd.getpwnam(UNPRIVILEGED)
            # Through the scratch directory, not into it: the runtime directory is the
            # compositor's alone, as a session's is.
            os.chmod(self.scratch, 0o711)
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            launcher = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                        "--clear-groups"]
        env = case.environment({"XDG_RUNTIME_DIR": self.runtime, "HOME": self.scratch})
        if kind == "sway":
            config = os.path.join(self.scratch, "sway.config")
            with open(config, "w") as f:
                # One output of the size asked for, windows without borders or title bars (a
                # window tiled alone then has the whole output), and no XWayland: nothing of X
                # comes near.
                f.write(f"output HEADLESS-1 resolution {size[0]}x{size[1]} position 0 0\n"
                        "default_border none\ndefault_floating_border none\nxwayland disable\n")
            os.chmod(config, 0o644)
            # The headless back end drawn in software, without input devices: a seat with no
            # keyboard, which wtype's virtual keyboard joins.
            env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                       WLR_RENDERER="pixman")
            command = ["sway", "--config", config]
        else:
            command = ["weston", "--backend=headless-backend.so", "--socket=wayland-1",
                       f"--width={size[0]}", f"--height={size[1]}", "--idle-time=0"]
        case.step = f"starting {kind}"
        with open(self.log, "wb") as out:
            self._process = subprocess.Popen(launcher + command, cwd=self.scratch,
                                             stdin=subprocess.DEVNULL, stdout=out,
                                             stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + START_SECONDS
        while self.socket() is None:
            if self._process.poll() is not None or time.monotonic() >= deadline:
                raise Failure(f"{kind} did not come up")
            time.sleep(0.05)
        self.display = self.socket()

    def socket(self):
        """The compositor's socket's full path, once it listens."""
        found = sorted(path for path in glob.glob(os.path.join(self.runtime, "wayland-*"))
                       if not path.endswith(".lock"))
        return found[0] if found else None

    def environment(self, settings=None):
        """The case's scrubbed environment with this compositor's WAYLAND_DISPLAY, as a client
        of the case's own gets it: XDG_RUNTIME_DIR a directory of the case, where the client
        library looks for nothing, since the display is a full path."""
        runtime = self.case.path("runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        return self.case.environment({"WAYLAND_DISPLAY": self.display,
                                      "XDG_RUNTIME_DIR": runtime, **(settings or {})})

    def tool(self, *args, timeout=30):
        """A client of this compositor run to its end: its status and what it printed."""
        env = self.environment()
        ipc = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
        if ipc:
            env["SWAYSOCK"] = ipc[0]
        try:
            result = subprocess.run([str(a) for a in args], capture_output=True, env=env,
                                    timeout=timeout)
        except subprocess.TimeoutExpired:
            return -1, ""
        return result.returncode, text(result.stdout) + text(result.stderr)

    # --- sway's windows

    def windows(self):
        """Every window sway has: (name, shell, rect) with rect as x, y, width, height of the
        window's own area on the output."""
        status, out = self.tool("swaymsg", "-r", "-t", "get_tree")
        if status != 0:
            return []
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                rect, inner = node["rect"], node.get("window_rect") or {}
                found.append((node.get("name"), node.get("shell"),
                              (rect["x"] + inner.get("x", 0), rect["y"] + inner.get("y", 0),
                               inner.get("width", rect["width"]),
                               inner.get("height", rect["height"]))))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        try:
            walk(json.loads(out))
        except ValueError:
            return []
        return found

    def window(self, title):
        """The window titled exactly TITLE: (shell, rect), or None."""
        for name, shell, rect in self.windows():
            if name == title:
                return shell, rect
        return None

    def command(self, criteria, *words):
        """A sway command for the windows CRITERIA picks, as swaymsg runs it."""
        status, out = self.tool("swaymsg", f"[{criteria}]", *words)
        if status != 0:
            raise Failure(f"swaymsg {' '.join(words)}: {out.strip()}")

    def shot(self, out_ppm):
        """The whole output, as grim reads it with the screencopy protocol, as a binary PPM;
        whether it was taken."""
        status, _ = self.tool("grim", "-t", "ppm", out_ppm)
        return status == 0 and os.path.getsize(out_ppm) > 0

    def type(self, *args):
        """wtype's keys (its own arguments), to the window that has the focus. wtype's keyboard
        is a new one on the seat, which the window binds once sway tells it the seat has a
        keyboard; a key sent at once was seen to come before that, and be lost. The keys wait
        until then."""
        status, out = self.tool("wtype", "-s", "300", *args)
        if status != 0:
            raise Failure(f"wtype {' '.join(args)}: {out.strip()}")

    def stop(self):
        if self._process is not None:
            stop_process(self._process)
            self._process = None

    def say(self):
        said(f"{self.kind} said", self.log)
        if self._process is not None and self._process.poll() is not None:
            print(f"--- {self.kind} ended with status {self._process.returncode}",
                  file=sys.stderr)
