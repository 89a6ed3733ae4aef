"""The size the displays give the picture, for the cases that look for it on a real screen: the
same rule as display/fit.cpp's fit_picture, written again here so that a case states what it
expects without asking the program."""
from math import gcd

STRETCHED = {(320, 200), (640, 400), (640, 350)}


def shown_aspect(width, height):
    """The picture's shape as the monitor showed it: 4:3 for the modes whose pixels were not
    square, the mode itself for the rest."""
    return (4, 3) if (width, height) in STRETCHED else (width, height)


def fit_in_box(aspect, box, unit=(1, 1)):
    """The largest rectangle of ASPECT in BOX, counted in UNITs, each side rounded and at least
    1."""
    (aw, ah), (bw, bh), (uw, uh) = aspect, box, unit
    if 0 in (aw, ah, bw, bh, uw, uh):
        return (0, 0)
    tall, wide = uh * aw, uw * ah
    if bw * wide <= bh * tall:
        columns, rows = bw, (2 * bw * wide + tall) // (2 * tall)
    else:
        rows, columns = bh, (2 * bh * tall + wide) // (2 * wide)
    return (min(max(columns, 1), bw), min(max(rows, 1), bh))


def fit_picture(mode, room, unit=(1, 1)):
    """The largest whole multiple of the smallest size of the mode's shown aspect that holds the
    mode on both axes, within ROOM (in UNITs); only a room smaller than that base shrinks it."""
    (mw, mh), (rw, rh), (uw, uh) = mode, room, unit
    if 0 in (mw, mh, rw, rh, uw, uh):
        return (0, 0)
    aw, ah = shown_aspect(mw, mh)
    wide, high = aw * uh, ah * uw
    common = gcd(wide, high)
    wide, high = wide // common, high // common
    by_width = mw * high >= mh * wide
    side = mw if by_width else mh
    along_room, across_room = (rw, rh) if by_width else (rh, rw)
    to, frm = (high, wide) if by_width else (wide, high)
    factor = min(along_room // side, (across_room + 1) * frm // (side * to))
    while factor >= 1:
        along = factor * side
        across = (along * to + frm // 2) // frm
        if across <= across_room:
            return (along, across) if by_width else (across, along)
        factor -= 1
    return fit_in_box((aw, ah), room, unit)
