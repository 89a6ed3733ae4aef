"""A whole run stays light: the memory a headless run takes at its peak, and the libraries that
runs map: none of the displays' when headless, and only those of the display that shows the
picture in a terminal or a window.
"""
import glob
import os
import re
import subprocess

from fixtures import Failure, Row, stop_process
from tmux_pane import RUN_WITH_ERR, Pane
from x_server import XServer

# GNU time, not the shell's keyword: it reports the peak of the program it starts, which it forks
# from itself, a small process, so nothing of a larger parent is counted.
GNU_TIME = "/usr/bin/time"
# The decoder holds one line of the picture and never the file or the image.
ALLOWED_KIB = 4096
# What each display's module brings, and the modules themselves.
WINDOW_LIBRARIES = re.compile(r"libSDL2|libX11|libwayland-client|lorimex_window")
TERMINAL_LIBRARIES = re.compile(r"libchafa|libglib|libtinfo|lorimex_terminal")
DISPLAY_LIBRARIES = re.compile(f"{WINDOW_LIBRARIES.pattern}|{TERMINAL_LIBRARIES.pattern}")


def headless_run(case, programs, picture, keys, what, settings, prefix=()):
    result = case.run([*prefix, programs.lorimex, case.path(picture)], what, input=keys,
                      settings=settings, check=False)
    if result.returncode != 0:
        raise Failure(f"lorimex {what} did not end with status 0: "
                      f"{result.stderr.decode('utf-8', 'replace')}")


def peak_memory(case, programs, row):
    """A headless run on a 4000x3000 picture in mode 6 may take at most 4 MiB more memory at its
    peak than a run on a 1x1 picture. The large picture is noise, whose file (16 MB) is as large
    as the image (12 MB): a copy of either would show."""
    settings = {"LORIMEX_DISPLAY": "none"}
    if programs.sanitized:
        # The bound is on the program's own memory. AddressSanitizer's runtime in GCC 14 checks for
        # stack use after return by default, on fake stack frames that a long run walks through
        # until their whole area, about 4 MiB, is resident, however little stack the program
        # uses; GCC 12's runtime leaves it off. Off here, the runtime's share is the same for both
        # pictures whichever release runs them.
        options = os.environ.get("ASAN_OPTIONS", "")
        settings["ASAN_OPTIONS"] = (options + ":" if options else "") + \
            "detect_stack_use_after_return=0"
    peaks = {}
    for name, size in (("small", ("1", "1")), ("large", ("4000", "3000"))):
        case.run([programs.gifgen, "noise", *size, case.path(name + ".gif")],
                 f"making the {name} picture")
        # Mode 6, then a key.
        headless_run(case, programs, name + ".gif", b"6\n\n", f"on the {name} picture",
                     settings,
                     prefix=(GNU_TIME, "-f", "%M", "-o", case.path(name + ".peak")))
        peaks[name] = int(case.read(name + ".peak").split()[-1])
    print(f"peak resident memory: {peaks['small']} KiB for 1x1, {peaks['large']} KiB for "
          "4000x3000")
    more = peaks["large"] - peaks["small"]
    if more > ALLOWED_KIB:
        raise Failure(f"the 4000x3000 picture took {more} KiB more, above {ALLOWED_KIB} KiB")


def traced_libraries(case, trace):
    """The libraries that the dynamic loader initialised in the runs traced with
    LD_DEBUG=libs into TRACE (LD_DEBUG_OUTPUT, a file per process)."""
    found = []
    for name in sorted(glob.glob(case.path(trace) + ".*")):
        with open(name, errors="replace") as f:
            found += re.findall(r"calling init: (.*)$", f.read(), re.M)
    return found


def check_libraries(what, found, wanted=(), unwanted=None):
    """Every pattern of WANTED names a library of FOUND (so that the trace is known to say
    something), and UNWANTED none."""
    missing = [pattern for pattern in wanted if not any(re.search(pattern, n) for n in found)]
    if missing:
        raise Failure(f"{what}: no {', '.join(missing)} in the loader's trace:\n" +
                      "\n".join(found))
    loaded = [name for name in found if unwanted is not None and unwanted.search(name)]
    if loaded:
        raise Failure(f"{what} loaded what it does not need:\n" + "\n".join(loaded))
    print(f"{what}: {len(found)} libraries, as wanted")


def headless_libraries(case, programs, row):
    """A run maps only the libraries of the displays it tries: each display's libraries come with
    its module, loaded when that display is tried. The dynamic loader's own trace
    (LD_DEBUG=libs) tells which libraries a run initialised. Here no window system and no
    terminal answer: a headless run and a run under `auto` load no display library at all (auto
    has nothing to try), the window asked for by name loads its module and SDL2 and nothing of
    the terminal's, and the terminal asked for by name its module and chafa and nothing of the
    window's; each then declines and the run ends headless."""
    case.run([programs.gifgen, "photo", "320", "200", case.path("photo.gif")],
             "making the picture")

    def libraries(display):
        headless_run(case, programs, "photo.gif", b"0\n\n", f"with LORIMEX_DISPLAY={display}",
                     {"LORIMEX_DISPLAY": display, "LD_DEBUG": "libs",
                      "LD_DEBUG_OUTPUT": case.path(display)})
        return traced_libraries(case, display)

    check_libraries("the window asked for by name", libraries("window"),
                    wanted=("lorimex_window", "libSDL2"), unwanted=TERMINAL_LIBRARIES)
    check_libraries("the terminal asked for by name", libraries("terminal"),
                    wanted=("lorimex_terminal", "libchafa"), unwanted=WINDOW_LIBRARIES)
    check_libraries("the run under auto", libraries("auto"), unwanted=DISPLAY_LIBRARIES)
    check_libraries("the headless run", libraries("none"), unwanted=DISPLAY_LIBRARIES)


def terminal_libraries(case, programs, row):
    """The picture in a terminal (a tmux pane, no window system named) under `auto`: the terminal's
    module and chafa are loaded, and nothing of the window's, SDL2 above all."""
    case.run([programs.gifgen, "photo", "320", "200", case.path("photo.gif")],
             "making the picture")
    case.diagnose_file("lorimex's standard error", "err.txt")
    pane = Pane(case, case.environment())
    pane.type_line(f"cd '{case.work}'")
    pane.launch(f"LD_DEBUG=libs LD_DEBUG_OUTPUT='{case.path('terminal')}' {RUN_WITH_ERR} "
                f"'{programs.lorimex}' photo.gif")
    pane.type_line("0")
    pane.wait_flag("the picture on the alternate screen", "alternate_on", "1")
    case.step = "ending the wait"
    pane.send("x")
    case.wait_for("the program to end", pane.ended)
    pane.status_is(0)
    if case.has_content("err.txt"):
        raise Failure("standard error: " + case.read("err.txt"))
    check_libraries("the terminal run", traced_libraries(case, "terminal"),
                    wanted=("lorimex_terminal", "libchafa"), unwanted=WINDOW_LIBRARIES)


def window_libraries(case, programs, row):
    """The picture in a window (an X server of the case's own) under `auto`, started without a
    terminal: the window's module and SDL2 are loaded, and nothing of the terminal's, neither
    chafa nor glib."""
    case.run([programs.gifgen, "photo", "320", "200", case.path("photo.gif")],
             "making the picture")
    x = XServer(case, "1280x1024x24")
    case.step = "starting lorimex"
    with open(case.path("err.txt"), "wb") as err:
        process = subprocess.Popen(
            [programs.lorimex, "photo.gif"], cwd=case.work, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
            env=x.environment({"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": case.path("window")}))
    case.on_exit(stop_process, process)
    case.diagnose_file("lorimex's standard error", "err.txt")
    process.stdin.write(b"0\n")
    process.stdin.close()
    found = {}

    def window_up():
        if process.poll() is not None:
            raise Failure(f"lorimex ended with status {process.returncode} before its window "
                          "was up")
        found["window"] = x.find_window("LORIMEX - photo.gif")
        return found["window"] is not None
    case.wait_for("the window", window_up)
    case.step = "ending the wait"
    x.tool("xdotool", "key", "--window", found["window"], "space")
    case.wait_for("the program to end", lambda: process.poll() is not None)
    if process.returncode != 0 or case.has_content("err.txt"):
        raise Failure(f"status {process.returncode}, standard error: {case.read('err.txt')}")
    check_libraries("the window run", traced_libraries(case, "window"),
                    wanted=("lorimex_window", "libSDL2"), unwanted=TERMINAL_LIBRARIES)


ROWS = [
    Row("viewer.peak_memory", peak_memory, needs=(GNU_TIME,), timeout=300),
    Row("viewer.headless_libraries", headless_libraries),
    Row("viewer.terminal_libraries", terminal_libraries, needs=("tmux",)),
    Row("viewer.window_libraries", window_libraries, needs=("Xvfb", "xdotool")),
]
