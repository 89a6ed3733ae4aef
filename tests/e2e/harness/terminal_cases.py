"""The terminal display as a person meets it: lorimex started by an interactive shell in a tmux
pane of 80 x 24 cells (tmux_pane.py).

After every case: the main screen is back with what it held, the cursor is visible, stty shows
echo and canonical mode, a line typed to `read` arrives whole, the status is the expected one,
lorimex wrote nothing to standard error, and a run that ended by a key wrote the same snapshot as
the headless display does.

The flat sample is one colour, index 0, which the cleared screen holds too: the whole emulated
screen shows it, whatever the mode. Which escape sequence gives it depends on the terminal and
the chafa release: the case asks chafa itself, in the pane, with the program's own environment
(lorimex_chafa_colours), and on the colours that gives, chooses the canvas mode as the program
does (truecolor where the database or COLORTERM says so, else its 240 colours).
"""
import base64
import os
import re
import signal
import sys
import time

from fit import fit_picture
from fixtures import Failure, Row
from tmux_pane import MENU, RUN_WITH_ERR, Pane
from viewer_runs import headless_snapshot, palette_entry

CSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
# A row of console text, as characters or as the pixels the BIOS drew it in, which chafa gives as
# quarter blocks, is no bare screen.
TEXT_ROW = re.compile(r"Could not find|[▖▗▘▝▀▄▌▐]")

KITTY_IMAGE = b"\x1b_Ga=T,"
SIXEL_IMAGE = re.compile(rb"\x1bP[0-9;]*q")
ITERM2_IMAGE = b"\x1b]1337;File="
ITERM2_SIZED = b"\x1b]1337;File=inline=1;size="
TAKE_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[?1049l"


def protocol_of(sent):
    """The protocol the program drew with, from what it wrote to the pane."""
    if KITTY_IMAGE in sent:
        return "kitty"
    if SIXEL_IMAGE.search(sent):
        return "sixels"
    if ITERM2_IMAGE in sent:
        return "iterm2"
    return "symbols"


def colour_pattern(report):
    """The escape sequence a flat cell of the colour gets, from what lorimex_chafa_colours said:
    a regular expression for the SGR sequence that ends with the colour's parameters."""
    said = dict(line.split(" ", 1) for line in report.splitlines() if " " in line)
    colours = said.get("colours", "")
    if colours == "direct" or said.get("colorterm") in ("truecolor", "24bit"):
        mode = "truecolor"
    elif colours == "256":
        mode = "240"
    else:
        mode = "16"
    cell = said.get(mode, "")
    for parameters in re.findall(r"\x1b\[([0-9;]*)m", cell):
        colour = re.sub(r"^[34]8;", "", parameters)
        if colour != parameters or mode == "16" and parameters not in ("", "0", "7"):
            return mode, r"\x1b\[(?:[0-9;]*;)?" + re.escape(colour) + "m"
    raise Failure(f"chafa gives no colour for a {mode} cell: {cell!r}")


# A line as capture-pane -e gives it: runs of SGR sequences, and the cells written after each.
LINE_PIECE = re.compile(r"((?:\x1b\[[0-9;:]*m)+)|([^\x1b]+)")


def sets_ground(parameters):
    """Whether an SGR sequence's parameters change the colour a cell shows as its ground: a
    reset, reverse video on or off, a background. A foreground alone leaves it."""
    items = parameters.replace(":", ";").split(";")
    at = 0
    while at < len(items):
        item = items[at]
        if item in ("", "0", "7", "27", "48", "49") or item.isdigit() and (
                40 <= int(item) <= 47 or 100 <= int(item) <= 107):
            return True
        # A foreground's own parameters: 5 and an index, or 2 and three components.
        at += (3 if items[at + 1:at + 2] == ["5"] else 5) if item == "38" else 1
    return False


def picture_cells(line, pattern, theirs=False):
    """Where the cells in the picture's colour begin and end on a line, counted in cells, and
    whether the line ends in that colour: a run of cells is in it when the SGR sequences before
    it set that colour, or when none of those that came between it and a run that is changed the
    ground. capture-pane -e writes only what changes from the cell before, the last cell of the
    line above included, so THEIRS carries that in. The first item is None when the line has
    none of them. Cells in other colours around the picture are no part of it, whether or not
    capture-pane prints them (tmux 3.5 prints the cleared cells at a line's end, tmux 3.3 does
    not)."""
    at, first, end = 0, None, None
    for piece in LINE_PIECE.finditer(line):
        sequences, cells = piece.groups()
        if sequences is not None:
            found = re.findall(r"\x1b\[([0-9;:]*)m", sequences)
            if any(re.fullmatch(pattern, f"\x1b[{parameters}m") for parameters in found):
                theirs = True
            elif any(sets_ground(parameters) for parameters in found):
                theirs = False
            continue
        if theirs:
            first = at if first is None else first
            end = at + len(cells)
        at += len(cells)
    return (None if first is None else (first, end - first)), theirs


def shape(pane, pattern):
    """The picture's cells: the rows holding its colour (but for a row of console text), the
    columns left of where the colour starts, and the width from there to the last cell in its
    colour. "ragged" when the rows disagree."""
    found, theirs = [], False
    for line in pane.capture(escapes=True, trailing_spaces=True).split("\n"):
        cells, theirs = picture_cells(CSI.sub(lambda m: m.group(0) if m.group(0).endswith("m")
                                              else "", line), pattern, theirs)
        if TEXT_ROW.search(line):
            continue
        if cells is not None:
            found.append(cells)
    if any(cells != found[0] for cells in found):
        return "ragged"
    lead, width = found[0] if found else (0, 0)
    return f"rows={len(found)} lead={lead} width={width}"


# --- what some cases do while the picture is up, and check at the end


def message_on_picture(case, pane, row):
    # Over the picture from its top-left corner, as the BIOS wrote text on a graphics screen.
    if not pane.has(r"^        Could not find NOPE\.GIF"):
        raise Failure("the message is not on the picture")


def still_waiting(case, pane, row):
    # The line feed after the piped number, and the end of the input, are no key.
    time.sleep(1)
    if not pane.lorimex_running():
        raise Failure("the wait ended without a key")


def resized(case, pane, row):
    pane.tmux("resize-window", "-t", "t", "-x", "100", "-y", "30")
    wanted = symbols_shape(row.mode, (100, 30))
    case.wait_for(f"the picture fitted to 100 x 30 ({wanted})",
                  lambda: shape(pane, case.colour) == wanted)


def stopped_and_taken_again(case, pane, row):
    pane.send("C-z")
    pane.wait_flag("the main screen while stopped", "alternate_on", "0")
    if not pane.flag_is("cursor_flag", "1"):
        raise Failure("the cursor is hidden while stopped")
    pane.wait_flag("the shell while stopped", "pane_current_command", "sh")
    pane.type_line("stty -a")
    pane.wait_has("stty while stopped", "icanon")
    modes = pane.capture()
    if "-icanon" in modes or "-echo " in modes:
        raise Failure("echo or canonical mode is off while stopped")
    pane.type_line("fg")
    pane.wait_flag("the alternate screen after fg", "alternate_on", "1")
    case.wait_for("the picture after fg", lambda: shape(pane, case.colour) == case.shape)
    if not pane.flag_is("cursor_flag", "0"):
        raise Failure("the cursor is visible after fg")


def cleared_once(case, pane, sent):
    # The screen is taken cleared to the monitor's black; the picture at the key wait goes where
    # the one of the mode set is, over it: the screen is cleared to black once, for the first.
    for what, clear in (("taken", b"\x1b[0;48;5;16m\x1b[2J"),
                        ("cleared", b"\x1b[0m\x1b[48;5;16m\x1b[H\x1b[2J")):
        clears = sent.count(clear)
        if clears != 1:
            raise Failure(f"the screen was {what} {clears} times, not once")


def kitty_in_place(case, pane, sent):
    # The images go before the screen is given back.
    if b"\x1b_Ga=d,q=2\x1b\\\x1b[0m\x1b[?25h" + LEAVE_SCREEN not in sent:
        raise Failure("the kitty images were not deleted before leaving")
    # The payload is a PNG of the fitted size: its header, decoded from the first chunk.
    first = re.search(rb"\x1b_Ga=T,f=100,q=2,C=1,z=0,m=[01];([A-Za-z0-9+/]{32})",
                      sent.replace(b"\r", b""))
    if first is None:
        raise Failure("no first kitty chunk")
    header = base64.b64decode(first.group(1))
    width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    wanted = fit_picture(MODE_SIZES[case.mode], PANE_PIXELS)
    if (width, height) != wanted:
        raise Failure(f"the kitty PNG is not {wanted[0]} x {wanted[1]}: {width} x {height}")
    # The picture at the key wait goes over the one of the mode set in the other layer, and only
    # then is the old layer deleted: no blank between the two.
    at_mode_set = sent.find(b"\x1b_Ga=T,f=100,q=2,C=1,z=0,")
    at_key_wait = sent.find(b"\x1b_Ga=T,f=100,q=2,C=1,z=1,")
    deleted = sent.find(b"\x1b_Ga=d,d=Z,z=0,q=2\x1b\\")
    if not (0 <= at_mode_set < at_key_wait < deleted
            and sent.count(b"\x1b_Ga=d,q=2", at_mode_set, deleted) == 0):
        raise Failure("the picture at the key wait did not replace the first one in place")


def iterm2_sized(case, pane, sent):
    # The picture at the fit, padded with black to whole cells.
    width, height = [-(-side // cell) * cell for side, cell in
                     zip(fit_picture(MODE_SIZES[case.mode], PANE_PIXELS), CELL)]
    if f"width={width}px;height={height}px;preserveAspectRatio=0:".encode() not in sent:
        raise Failure(f"the iTerm2 image is not {width} x {height}")


def answer_kept(case, pane, sent):
    # tmux answers the device attributes as a VT100 with options 1 and 2: lorimex read it, and
    # neither the shell's line after the program nor anything typed since shows it.
    if "1;2c" in case.main_screen or "1;2c" in pane.capture():
        raise Failure("the terminal's answer reached the shell")


def warned_first(case, pane, sent):
    # Before `clear` ran, the main screen held the menu and the warnings under it; they went out
    # before the screen was taken.
    for warning in ("lorimex: LORIMEX_TERMINAL must be one of",
                    "lorimex: LORIMEX_BAUD must be a number from 300 to 115200; using no pacing"):
        if warning not in case.main_screen:
            raise Failure(f"the warning is not on the main screen: {case.main_screen}")
        said, taken = sent.find(warning.encode()), sent.find(TAKE_SCREEN)
        if not 0 <= said < taken:
            raise Failure(f"not said before the screen was taken: {warning}")


# --- the case


# Asks the terminal on standard input for its primary device attributes, as the program does, and
# writes the answer's items to da1.txt.
ASK_ATTRIBUTES = r"""
import os, re, select, sys, termios, tty
fd = sys.stdin.fileno()
modes = termios.tcgetattr(fd)
tty.setraw(fd)
answer = b""
try:
    os.write(sys.stdout.fileno(), b"\x1b[c")
    while not re.search(rb"\x1b\[\?[0-9;]*c", answer) and select.select([fd], [], [], 5)[0]:
        answer += os.read(fd, 64)
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, modes)
found = re.search(rb"\x1b\[\?([0-9;]*)c", answer)
with open("da1.txt", "w") as out:
    out.write(" ".join(found.group(1).decode().split(";")) if found else "")
"""


def device_attributes(case, pane):
    """The items of the pane's answer to the primary device attributes."""
    with open(case.path("ask_attributes.py"), "w") as script:
        script.write(ASK_ATTRIBUTES)
    pane.type_line("python3 ask_attributes.py; echo attributes-said")
    pane.wait_has("the device attributes", r"^attributes-said")
    pane.type_line("clear")
    pane.wait_flag("a clear pane", "cursor_y", "0")
    return case.read("da1.txt").split()


def terminal_case(case, programs, row):
    pane_env = case.environment()
    picture = row.params.get("picture", "flat.gif")
    case.run([programs.gifgen, "flat", "320", "200", case.path("flat.gif")], "making the picture")
    case.diagnose_file("lorimex's standard error", "err.txt")

    pane = Pane(case, pane_env)
    # No core files from the cases that end with one.
    pane.type_line(f"ulimit -c 0; cd '{case.work}'")

    # The snapshot the headless display writes for the same run, with the same name: the
    # not-found message on the screen holds it.
    headless_snapshot(case, programs, picture, row.mode)

    # The colour chafa gives index 0 of that screen, asked with the environment the program gets.
    red, green, blue = palette_entry(case.path("expected.png"), 0)
    pane.type_line(f"{row.launch} '{programs.chafa_colours}' {red} {green} {blue} >colours.txt; "
                   "echo colours-said")
    pane.wait_has("chafa's colours", r"^colours-said")
    case.colour_mode, case.colour = colour_pattern(case.read("colours.txt"))
    case.mode = row.mode
    case.diagnose_with(lambda: print(f"--- the picture's cells, in chafa's {case.colour_mode} "
                                      f"colours, match {case.colour}", file=sys.stderr))
    case.shape = row.shape(case) if callable(row.shape) else row.shape
    protocol = row.protocol
    if row.params.get("answered_by_tmux"):
        # What tmux answers for the terminal it emulates, asked in the pane as the program asks:
        # a tmux built with sixels (3.4 and later, as Debian 13's) lists them in its device
        # attributes, and the program then draws sixels; one without does not, and symbols come.
        protocol = "sixels" if "4" in device_attributes(case, pane) else "symbols"
    pane.type_line("clear")
    pane.wait_flag("a clear pane", "cursor_y", "0")

    # Every byte lorimex writes to the pane, as written.
    pane.tmux("pipe-pane", "-o", "-t", "t", f"cat > '{case.path('sent.bin')}'")

    def sent():
        try:
            return case.read("sent.bin", "rb")
        except OSError:
            return b""

    run = f"{RUN_WITH_ERR} '{programs.lorimex}'" if row.name != "display.terminal.bad-setting" \
        else f"'{programs.lorimex}'"
    command = f"{row.launch} LORIMEX_SNAPSHOT=shown.png {run} {picture}"
    if row.params.get("piped"):
        pane.type_line(f"printf '{row.mode}\\n' | {command}")
    else:
        pane.launch(command)

    if row.params.get("typeahead"):
        pane.send(str(row.mode), "Enter", "x")
        case.wait_for("the program to end by the key typed ahead", pane.ended)
    else:
        if not row.params.get("piped"):
            pane.type_line(str(row.mode))
        pane.wait_flag("the alternate screen", "alternate_on", "1")
        if protocol == "symbols":
            case.wait_for(f"the picture ({case.shape})",
                          lambda: shape(pane, case.colour) == case.shape)
        case.wait_for(f"the picture's bytes, drawn with {protocol}",
                      lambda: protocol_of(sent()) == protocol and row.sent in sent())
        if not pane.flag_is("cursor_flag", "0"):
            raise Failure("the cursor is visible over the picture")
        if not pane.lorimex_running():
            raise Failure("the program did not wait for a key")
        for during in row.params.get("during", ()):
            during(case, pane, row)

        case.step = "ending the wait"
        if row.ending == "key":
            pane.send("x")
        elif row.ending == "ctrl-c":
            pane.send("C-c")
        else:
            os.kill(pane.program_pid(), getattr(signal, "SIG" + row.ending))
        case.wait_for("the program to end", pane.ended)

    # Everything given back.
    pane.wait_flag("the main screen", "alternate_on", "0")
    if not pane.flag_is("cursor_flag", "1"):
        raise Failure("the cursor is still hidden")
    # What the main screen held before: the menu, or after a stop the shell's own lines.
    held = r"^\$ fg" if row.name == "display.terminal.stop" else re.escape(MENU)
    if not pane.has(held):
        raise Failure("the main screen lost what it held")
    case.main_screen = pane.capture()
    pane.status_is(1 if programs.sanitized and row.ending == "SEGV" else row.status)
    pane.modes_given_back()

    # The line is typed once the shell waits in `read`: the terminal echoes keys as they come,
    # and a clear still to run would wipe the echo.
    pane.type_line("clear")
    pane.wait_flag("a clear pane", "cursor_y", "0")
    pane.type_line('read line; echo "read=[$line]"')
    pane.wait_flag("the shell in read", "cursor_y", "1")
    pane.type_line("hello there")
    pane.wait_has("the line read back", r"^read=\[hello there\]$")
    if not pane.has(r"^hello there$"):
        raise Failure("the typed line was not echoed")

    err = case.read("err.txt") if case.has_content("err.txt") else ""
    if programs.sanitized and row.ending == "SEGV":
        if "AddressSanitizer: SEGV" not in err:
            raise Failure(f"no sanitizer report: {err}")
    elif err:
        raise Failure(f"standard error: {err}")
    if row.ending == "key" and case.read("expected.png", "rb") != case.read("shown.png", "rb"):
        raise Failure("the snapshot differs from the headless display's")
    drawn_with = protocol_of(sent())
    if drawn_with != protocol:
        raise Failure(f"the picture was drawn with {drawn_with}, not {protocol}")
    for after in row.params.get("after", ()):
        after(case, pane, sent())


# The pane's cells, and the pixels a detached tmux says each of them has. Inside tmux the program
# draws symbols unless LORIMEX_TERMINAL asks for pixels; the sizes the picture gets follow from
# the displays' fit (fit.py).
PANE = (80, 24)
CELL = (16, 32)
PANE_PIXELS = (PANE[0] * CELL[0], PANE[1] * CELL[1])
# The modes the cases choose.
MODE_SIZES = {0: (320, 200), 6: (1280, 1024)}
# The pixels a terminal keeps of a sixel image when it does not say (tmux does not).
SIXEL_MOST = (1000, 1000)
SYMBOLS = "LORIMEX_TERMINAL=symbols"


def symbols_shape(mode, cells):
    """The shape (as shape() gives it) of the picture of MODE in symbols on a pane of CELLS:
    fitted in cells of the pane's shape, centred across."""
    width, height = fit_picture(MODE_SIZES[mode], cells, CELL)
    return f"rows={height} lead={(cells[0] - width) // 2} width={width}"


# The black the display writes around the picture: the 256-colour cube's 16.
MARGIN_BLACK = "\x1b[48;5;16m"


def black_screen_shape(case):
    """The not-found screen is black, and so is every cell around it, but for the row of the
    message, whose cells hold its letters. Where chafa spells the screen's black as the margins'
    own (256 colours), the whole pane is one black; where it spells it otherwise (direct colour,
    48;2;0;0;0), the picture's own cells are told from the margins' as in any case."""
    if re.fullmatch(case.colour, MARGIN_BLACK):
        return f"rows={PANE[1] - 1} lead=0 width={PANE[0]}"
    width, height = fit_picture(MODE_SIZES[0], PANE, CELL)
    return f"rows={height - 1} lead={(PANE[0] - width) // 2} width={width}"


def sixel_raster():
    """The raster attributes of the sixel image of mode 0: the picture fitted to the whole cells
    within that limit, the last row kept free, then padded with black to whole cells."""
    rows = PANE[1] - 1
    room = (min(PANE[0], SIXEL_MOST[0] // CELL[0]) * CELL[0],
            min(rows, SIXEL_MOST[1] // CELL[1]) * CELL[1])
    width, height = fit_picture(MODE_SIZES[0], room)
    padded = [-(-side // cell) * cell for side, cell in ((width, CELL[0]), (height, CELL[1]))]
    return f'"1;1;{padded[0]};{padded[1]}'.encode()

# Status 128 + the signal's number; under AddressSanitizer its own handler reports a SIGSEGV once
# the terminal is given back, and ends the program with status 1.
SIGNALS = {"TERM": 143, "HUP": 129, "QUIT": 131, "SEGV": 139, "ABRT": 134}


def row(case, **params):
    wanted = {"launch": SYMBOLS, "mode": 0, "status": 0, "ending": "key", "protocol": "symbols",
              "sent": b"", **params}
    wanted.setdefault("shape", symbols_shape(wanted["mode"], PANE))
    return Row("display.terminal." + case, terminal_case, needs=("tmux",), params=wanted)


def signal_row(name):
    return row(name, ending=name, status=SIGNALS[name])


ROWS = [
    # mode 0: the picture fills the pane's height at 4:3 on cells of 1:2, a key ends the wait
    row("key", after=(cleared_once,)),
    # mode 6, 1280 x 1024 with square pixels
    row("square", mode=6),
    # a key typed with the mode number ends the wait as soon as the picture is shown
    row("typeahead", typeahead=True),
    # the mode piped in: the line feed after it and the end of the input are no key; a key typed
    # on the pane, the program's controlling terminal, ends the wait
    row("piped", piped=True, during=(still_waiting,)),
    # the message is readable on the picture screen. No picture loaded the DAC: the screen is
    # black, and so is every cell around it
    row("not-found", picture="NOPE", status=2, shape=black_screen_shape,
        during=(message_on_picture,)),
    # the picture is drawn again, fitted, when the pane grows to 100 x 30
    row("resize", during=(resized,)),
    # Ctrl-Z gives the terminal back, fg takes it again and redraws
    row("stop", during=(stopped_and_taken_again,)),
    row("ctrl-c", ending="ctrl-c", status=130),
    # that signal sent during the wait (SEGV and ABRT take the crash path)
    *(signal_row(name) for name in SIGNALS),
    # LORIMEX_TERMINAL asks for pixels: what reaches the pane carries the picture at the size
    # the cells hold (tmux takes no pixels, so the bytes are read)
    row("kitty", launch="LORIMEX_TERMINAL=kitty", protocol="kitty",
        sent=b"\x1b_Ga=T,f=100,q=2,C=1,z=0,", after=(kitty_in_place,)),
    row("sixels", launch="LORIMEX_TERMINAL=sixels", protocol="sixels", sent=sixel_raster()),
    row("iterm2", launch="LORIMEX_TERMINAL=iterm2", protocol="iterm2", sent=ITERM2_SIZED,
        after=(iterm2_sized,)),
    # outside a multiplexer as far as lorimex can tell (TMUX gone, TERM naming a plain xterm): it
    # asks the terminal, draws what tmux answers it has (sixels where tmux has them, else
    # symbols), and the answer is not left for the shell to read
    row("query", launch="env -u TMUX TERM=xterm-256color", answered_by_tmux=True,
        sent=b"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?2;1S\x1b[c", after=(answer_kept,)),
    # LORIMEX_TERMINAL=bogus and LORIMEX_BAUD=fast with standard error on the pane: the lines
    # refusing them are written before the screen is taken and are on the main screen
    # afterwards, where the person reads them, not lost with the picture
    row("bad-setting", launch="LORIMEX_TERMINAL=bogus LORIMEX_BAUD=fast", after=(warned_first,)),
]
