"""What runs in a real terminal for a case: the terminal's size as the program sees it, then the
command with the settings in its environment, its status kept, then a wait to be ended.

    terminal_run.py [NAME=VALUE...] -- COMMAND...

Run in the case's directory, it writes size.txt ("COLUMNS ROWS WIDTH_PX HEIGHT_PX"), runs
COMMAND with its standard error in err.txt and writes its status to status.txt (128 + the
signal's number for one that a signal ended, as a shell says).
"""
import fcntl
import os
import struct
import subprocess
import sys
import termios


def main():
    split = sys.argv.index("--")
    settings = dict(word.split("=", 1) for word in sys.argv[1:split])
    command = sys.argv[split + 1:]
    rows, columns, width, height = struct.unpack(
        "HHHH", fcntl.ioctl(1, termios.TIOCGWINSZ, b"\0" * 8))
    with open("size.txt.new", "w") as f:
        f.write(f"{columns} {rows} {width} {height}\n")
    os.rename("size.txt.new", "size.txt")
    with open("err.txt", "wb") as err:
        status = subprocess.call(command, env={**os.environ, **settings}, stderr=err)
    with open("status.txt.new", "w") as f:
        f.write(f"{status if status >= 0 else 128 - status}\n")
    os.rename("status.txt.new", "status.txt")
    os.execvp("sleep", ["sleep", "600"])


main()
