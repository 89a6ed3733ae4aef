"""Whether a picture painted from the top was caught part-way: PARTIAL against FINAL.

    caught_arriving("ppm" or "pane", PARTIAL, FINAL)

Both files are one moment of the same display: binary PPMs of a window, or tmux panes captured
with their escape sequences (capture-pane -p -e). A row is a row of pixels or a line of cells.
Part-way means: the top rows are already those of the end, the bottom rows are still the one
colour of the cleared screen (in a pane: blank cells) and not those of the end, and between them at most a few rows are
neither (a row of cells that was half painted). Says the rows found, and whether it is part-way.
"""
import re

SGR = re.compile(r"\x1b\[[0-9;:]*m")


def ppm_rows(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    if fields[0] != b"P6":
        raise ValueError(f"{path} is no binary PPM")
    width, height = int(fields[1]), int(fields[2])
    # The pixels are the last width * height * 3 bytes, after the header's one whitespace byte.
    pixels = data[len(data) - width * height * 3:]
    return [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def ppm_uniform(row):
    return all(row[i:i + 3] == row[0:3] for i in range(0, len(row), 3))


def pane_rows(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().rstrip("\n").split("\n")


def pane_uniform(row):
    # A row of the cleared screen: blank cells only, however the terminal spells their colour
    # (chafa draws the one colour as spaces); a painted photograph has symbols on every row.
    return SGR.sub("", row).strip() == ""


def caught_arriving(kind, partial_path, final_path):
    """Whether PARTIAL was caught part-way to FINAL, and the rows found."""
    rows, uniform, slack = (ppm_rows, ppm_uniform, 8) if kind == "ppm" else (pane_rows, pane_uniform, 2)
    partial, final = rows(partial_path), rows(final_path)
    if len(partial) != len(final) or not partial:
        return False, f"the moments differ in size: {len(partial)} and {len(final)} rows"
    n = len(final)
    top = 0
    while top < n and partial[top] == final[top]:
        top += 1
    bottom = 0
    while bottom < n - top and uniform(partial[n - 1 - bottom]) and partial[n - 1 - bottom] != final[n - 1 - bottom]:
        bottom += 1
    found = f"{n} rows: {top} drawn from the top, {bottom} still blank at the bottom"
    if top == n:
        return False, found + "\nthe partial moment is already the whole picture"
    if top == 0:
        return False, found + "\nno row is drawn yet"
    if bottom == 0:
        return False, found + "\nthe bottom row is not blank"
    if n - top - bottom > slack:
        return False, found + f"\n{n - top - bottom} rows are neither drawn nor blank"
    return True, found
