"""A shell in a tmux pane, as a person's terminal: driven with send-keys, read back with
capture-pane, on a tmux server of the case's own (a private socket), so that cases run side by
side and never touch a user's tmux.
"""
import os
import re
import subprocess
import sys

from fixtures import Failure, text

MENU = "Which video mode would you like to use?"
# The line the pane's shell runs the program with: its standard error goes to err.txt through an
# exec, so that what the shell itself says about a job that a signal ended stays on the pane.
RUN_WITH_ERR = "sh -c 'exec \"$@\" 2>err.txt' sh"


def processes():
    """Every process now: pid -> (parent pid, command name)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry)] = (parent, name)
    return table


class Pane:
    def __init__(self, case, env, columns=80, rows=24):
        self.case = case
        self.socket = case.path("tmux.socket")
        case.diagnose_with(self.say)
        case.on_exit(self.stop)
        case.step = "starting tmux"
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d", "-s",
                        "t", "-x", str(columns), "-y", str(rows), "PS1='$ ' sh"],
                       env=env, check=True, capture_output=True, timeout=60)
        case.wait_for("the shell's prompt", lambda: self.has(r"^\$"))

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, timeout=60)
        if check and result.returncode != 0:
            raise Failure(f"tmux {args[0]}: {text(result.stderr).strip()}")
        return text(result.stdout)

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def type_line(self, line):
        self.send(line, "Enter")

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "t", "#{" + name + "}").strip()

    def flag_is(self, name, value):
        return self.flag(name) == value

    def capture(self, escapes=False, trailing_spaces=False):
        """The pane's lines, with their escape sequences and the spaces at their ends when
        asked."""
        args = ["capture-pane", "-p", "-t", "t"]
        if escapes:
            args.append("-e")
        if trailing_spaces:
            args.append("-N")
        return self.tmux(*args)

    def has(self, pattern):
        """Whether a line of the pane matches the regular expression PATTERN."""
        return re.search(pattern, self.capture(), re.M) is not None

    def wait_has(self, what, pattern):
        self.case.wait_for(what, lambda: self.has(pattern))

    def wait_flag(self, what, name, value):
        self.case.wait_for(what, lambda: self.flag_is(name, value))

    def shell_pid(self):
        return int(self.flag("pane_pid"))

    def lorimex_running(self):
        """Whether lorimex runs under the pane's shell. The pane's foreground command is not
        enough: in a pipeline that is the printf that has ended, and under setsid it is setsid."""
        root = self.shell_pid()
        table = processes()
        for pid, (_, name) in table.items():
            if name != "lorimex":
                continue
            at = pid
            while at in table and at != root:
                at = table[at][0]
            if at == root:
                return True
        return False

    def ended(self):
        return not self.lorimex_running() and self.flag_is("pane_current_command", "sh")

    def program_pid(self):
        """The one process under the pane's shell."""
        shell = self.shell_pid()
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            children = f.read().split()
        if not children:
            raise Failure("no program under the shell")
        return int(children[0])

    def launch(self, line):
        """LINE typed at the prompt, then the mode menu awaited."""
        self.type_line(line)
        self.wait_has("the mode menu", re.escape(MENU))

    def status_is(self, expected):
        """The shell in the pane reports EXPECTED for the program that just ended."""
        self.type_line('echo "status=$?"')
        self.wait_has("the exit status", r"^status=")
        statuses = re.findall(r"^status=([0-9]*)$", self.capture(), re.M)
        status = statuses[-1] if statuses else ""
        if status != str(expected):
            raise Failure(f"exit status {status}, not {expected}")

    def modes_given_back(self):
        """stty in the pane shows echo and canonical mode on again."""
        # Read once a line after the report is there: "icanon" alone can be an earlier report
        # still on the screen before the clear, or this one drawn only in part. The line typed
        # holds the arithmetic, the line printed its result.
        self.type_line("clear; stty -a; echo modes-$((6 * 7))")
        self.wait_has("stty's report", r"^modes-42$")
        modes = self.capture()
        if "-icanon" in modes:
            raise Failure("canonical mode is still off")
        if "-echo " in modes:
            raise Failure("echo is still off")
        if " echo " not in modes:
            raise Failure("stty does not show echo on")

    def stop(self):
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "kill-server"],
                       capture_output=True, timeout=60)

    def say(self):
        result = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "capture-pane",
                                 "-p", "-t", "t"], capture_output=True, timeout=60)
        if result.returncode == 0:
            print("--- the pane:", file=sys.stderr)
            print(text(result.stdout).rstrip("\n"), file=sys.stderr)
