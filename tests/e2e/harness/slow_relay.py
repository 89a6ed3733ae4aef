#!/usr/bin/env python3
"""A slow link between a terminal and a program, as ssh over a poor connection is.

    slow_relay.py BYTES_PER_SECOND LOG -- COMMAND...

COMMAND runs on a pty of its own, of the size of the terminal the relay runs in. Keys typed on
that terminal reach it at once; what it writes reaches the terminal at BYTES_PER_SECOND at most.
Everything COMMAND wrote is kept in LOG.out as written; LOG.times gets a line "key SECONDS" for
each key passed on and "exit SECONDS STATUS" when COMMAND ends (monotonic clock). The relay ends
with COMMAND's status once what it wrote has all reached the terminal.
"""
import fcntl
import os
import pty
import select
import sys
import termios
import time
import tty


def main():
    rate = int(sys.argv[1])
    log = sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    fcntl.ioctl(master, termios.TIOCSWINSZ, size)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    out = open(log + ".out", "wb")
    times = open(log + ".times", "w")
    status = None
    # What may leave in each 10 ms tick.
    tick = 0.01
    allowance = max(1, int(rate * tick))
    try:
        while True:
            ready, _, _ = select.select([0, master], [], [], tick)
            if 0 in ready:
                keys = os.read(0, 1024)
                if keys:
                    os.write(master, keys)
                    times.write("key %.3f\n" % time.monotonic())
                    times.flush()
            if master in ready:
                try:
                    data = os.read(master, allowance)
                except OSError:
                    data = b""
                if not data:
                    break
                out.write(data)
                os.write(1, data)
                time.sleep(tick)
            if status is None:
                done, raw = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = os.waitstatus_to_exitcode(raw)
                    times.write("exit %.3f %d\n" % (time.monotonic(), status))
                    times.flush()
        if status is None:
            status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            times.write("exit %.3f %d\n" % (time.monotonic(), status))
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)
        out.close()
        times.close()
    sys.exit(status if status >= 0 else 128 - status)


main()
