#!/usr/bin/env python3
"""Asks the terminal it runs in what the viewer asks, and writes its answer as a seed of the
terminal answers fuzz target: the clues byte, the arrival byte, then each read as it came, a
length byte before its bytes (a read longer than 255 bytes goes in pieces).

    capture_answer.py SEED [full|sixel-limit]

`full` (the default) sends the whole query of display/terminal/terminal_query.h, kitty's a=q,
XTSMGRAPHICS and DA1; `sixel-limit` the query for the sixel size alone. The answer is read until
its primary device attributes came, or for 3 seconds. Keep the queries here the same as there.
"""
import os
import select
import sys
import termios
import time
import tty

QUERIES = {
    "full": b"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?2;1S\x1b[c",
    "sixel-limit": b"\x1b[?2;1S\x1b[c",
}
# Asked, and nothing else known: the terminal's word alone decides.
CLUES = 0x80
# The stream ends with its last read; no deadline before it.
ARRIVAL = 0x00


def main():
    seed = sys.argv[1]
    query = QUERIES[sys.argv[2] if len(sys.argv) > 2 else "full"]
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    reads = []
    try:
        tty.setraw(fd)
        os.write(sys.stdout.fileno(), query)
        end = time.monotonic() + 3
        answer = b""
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
            if not ready:
                break
            data = os.read(fd, 4096)
            if not data:
                break
            reads.append(data)
            answer += data
            # DA1, the answer every terminal gives, ends the answer.
            if b"\x1b[?" in answer and answer.rstrip().endswith(b"c"):
                break
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
    out = bytearray([CLUES, ARRIVAL])
    for data in reads:
        for at in range(0, len(data), 255):
            piece = data[at:at + 255]
            out.append(len(piece))
            out += piece
    with open(seed, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
