"""Compares what a terminal drawing pixels shows of the picture with the snapshot of the same run.

    compare(SHOT, SNAPSHOT, COLUMNS, ROWS, CELL_WIDTH, CELL_HEIGHT, BORDER, LIMIT, KITTY
            [, LEVEL, WHOLE_LAST_BAND])

SHOT is the terminal's window (binary PPM), its text area BORDER pixels in from each side, COLUMNS x
ROWS cells of CELL_WIDTH x CELL_HEIGHT pixels. SNAPSHOT is the emulated screen. The picture must
be the snapshot scaled nearest-neighbour to the size the displays fit it to (fit.py) in a room
of whole cells: the cells but the last row (and the one above it, with WHOLE_LAST_BAND, where the
image's last band of six rows would reach the last row), and no more whole cells than LIMIT x
LIMIT pixels hold, so that the sixel image padded to whole cells stays within the limit; centred
on whole cells. Each pixel exactly the colour the terminal makes of the percent the DAC component
is sent as (LEVEL, xterm's by default; at most one level from the snapshot's); everything else in
the text area black: the margins and the padding of the picture's last cell row and column
alike. Says what differs, and whether anything does.

With KITTY the picture is a PNG shown by kitty: it may reach the last row, and each pixel must
be the snapshot's colour exactly (LIMIT then bounds nothing the terminal does; give it as 0).

    picture_box(...) is where that picture must be in the window: width, height, left, top.
"""
from fit import fit_picture


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def nearest(at, destination, source):
    return (2 * at + 1) * source // (2 * destination)


def xterm_level(percent):
    """The 8-bit level xterm shows a sixel colour's percent as."""
    return (percent * 65535 // 100) >> 8


def truncated_level(percent):
    """The 8-bit level foot and Konsole show a sixel colour's percent as: percent * 255 / 100 cut
    down, where xterm rounds, so the same percents come out up to one level apart in the two (read
    off their screens for every percent the program sends)."""
    return percent * 255 // 100


def percent_of(v8):
    """The percent a 6-bit component goes as: the one xterm shows nearest the snapshot's value."""
    return min(range(101), key=lambda p: (abs(xterm_level(p) - v8), p))


def picture_box(mw, mh, columns, rows, cell_w, cell_h, border, limit, kitty,
                whole_last_band=False):
    # The room as display/terminal/pixel_images.cpp counts it: whole cells, within the limit.
    if kitty:
        # No limit, and the last row too: a kitty image does not move the cursor.
        room_rows = rows
        room = (columns * cell_w, rows * cell_h)
    else:
        room_rows = max(rows - 1, 1)
        room = (min(columns, max(limit // cell_w, 1)) * cell_w,
                min(room_rows, max(limit // cell_h, 1)) * cell_h)
    pw, ph = fit_picture((mw, mh), room)
    if whole_last_band and rows > 2:
        # The terminal takes a sixel image's last band as six rows whatever its height: where
        # that band reaches the last row, the picture keeps a row more free.
        used_rows = min(-(-ph // cell_h), room_rows)
        reached = -(-(-(-used_rows * cell_h // 6) * 6) // cell_h)
        if (room_rows - used_rows) // 2 + reached >= rows:
            room_rows = rows - 2
            room = (room[0], min(room_rows, max(limit // cell_h, 1)) * cell_h)
            pw, ph = fit_picture((mw, mh), room)
    used_columns = min(-(-pw // cell_w), columns)
    used_rows = min(-(-ph // cell_h), room_rows)
    left = border + (columns - used_columns) // 2 * cell_w
    top = border + (room_rows - used_rows) // 2 * cell_h
    return pw, ph, left, top


def shot_matches(case, shoot, arguments, **options):
    """A check for case.wait_for: a screenshot taken by SHOOT into the case's shot.ppm shows its
    expected.ppm as compare() wants it (with ARGUMENTS and OPTIONS); the report of the last one
    taken is kept in check.txt."""
    def shown():
        if not shoot(case.path("shot.ppm")):
            return False
        ok, report = compare(case.path("shot.ppm"), case.path("expected.ppm"), *arguments,
                             **options)
        with open(case.path("check.txt"), "w") as f:
            f.write(report + "\n")
        return ok
    return shown


def compare(shot_path, snap_path, columns, rows, cell_w, cell_h, border, limit, kitty,
            level=xterm_level, whole_last_band=False):
    """Whether the terminal shows the snapshot as it must, and a report of what differs; LEVEL is
    the 8-bit level the terminal shows a sixel colour's percent as, WHOLE_LAST_BAND whether it
    takes an image's last band as six rows whatever its height (Konsole)."""
    sw, _, shot = read_ppm(shot_path)
    mw, mh, snap = read_ppm(snap_path)
    pw, ph, left, top = picture_box(mw, mh, columns, rows, cell_w, cell_h, border, limit, kitty,
                                    whole_last_band)
    report = ["picture %dx%d at %d,%d" % (pw, ph, left, top)]
    colour = {}
    for v8 in range(256):
        colour[v8] = v8 if kitty else level(percent_of(v8))
    wrong = 0
    worst = 0
    first = None
    for y in range(ph):
        sy = nearest(y, ph, mh)
        for x in range(pw):
            sx = nearest(x, pw, mw)
            s = 3 * (sy * mw + sx)
            expected = tuple(colour[c] for c in snap[s:s + 3])
            o = 3 * ((top + y) * sw + left + x)
            got = tuple(shot[o:o + 3])
            worst = max(worst, max(abs(g - c) for g, c in zip(got, snap[s:s + 3])))
            if got != expected:
                wrong += 1
                if first is None:
                    first = (x, y, got, expected)
    # The padding of the picture's last cell column and row apart from the margins, to say which
    # of them is not black.
    cells_right = left + -(-pw // cell_w) * cell_w
    cells_bottom = top + -(-ph // cell_h) * cell_h
    outside = {"margins": [0, None], "padding": [0, None]}
    for y in range(border, border + rows * cell_h):
        for x in range(border, border + columns * cell_w):
            if left <= x < left + pw and top <= y < top + ph:
                continue
            o = 3 * (y * sw + x)
            if shot[o:o + 3] != b"\0\0\0":
                within = left <= x < cells_right and top <= y < cells_bottom
                where = outside["padding" if within else "margins"]
                where[0] += 1
                if where[1] is None:
                    where[1] = (x, y, tuple(shot[o:o + 3]))
    report.append("pixels off: %d of %d, first %s; largest step from the snapshot: %d" %
                  (wrong, pw * ph, first, worst))
    for name, (count, first_at) in outside.items():
        report.append("not black in the %s: %d, first %s" % (name, count, first_at))
    ok = (wrong == 0 and all(count == 0 for count, _ in outside.values())
          and worst <= (0 if kitty else 1))
    return ok, "\n".join(report)


def crop_ppm(path, out_path, box):
    """The rectangle BOX (width, height, left, top) of a binary PPM, as another."""
    width, _, pixels = read_ppm(path)
    w, h, left, top = box
    rows = [pixels[3 * ((top + y) * width + left):3 * ((top + y) * width + left + w)]
            for y in range(h)]
    with open(out_path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
