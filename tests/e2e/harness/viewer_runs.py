"""What the display cases share about the viewer itself: the headless run whose snapshot a
display must match, and what a snapshot holds."""
import struct
import zlib

from fixtures import Failure


def headless_snapshot(case, programs, picture, mode, snapshot="expected.png", check=False):
    """The screen as the headless display leaves it after MODE and PICTURE (a name in the case's
    directory, which the not-found message shows), as SNAPSHOT: what every display must show."""
    case.run([programs.lorimex, picture], "running the headless display", input=f"{mode}\n".encode(),
             settings={"LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": case.path(snapshot)},
             check=check)
    if not case.has_content(snapshot):
        raise Failure("the headless display wrote no snapshot")


def png_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is no PNG")
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            raise Failure(f"{path}: a {kind!r} chunk with a bad checksum")
        yield kind, body
        at += 12 + length


def palette_entry(path, index):
    """The colour of palette entry INDEX of a snapshot, as (red, green, blue)."""
    for kind, body in png_chunks(path):
        if kind == b"PLTE":
            return tuple(body[3 * index:3 * index + 3])
    raise Failure(f"{path} has no palette")
