"""A whole run stays light: the memory a headless run takes at its peak, and the libraries it maps.
"""
import glob
import os
import re

from fixtures import Failure, Row

# GNU time, not the shell's keyword: it reports the peak of the program it starts, which it forks
# from itself, a small process, so nothing of a larger parent is counted.
GNU_TIME = "/usr/bin/time"
# The decoder holds one line of the picture and never the file or the image.
ALLOWED_KIB = 4096
DISPLAY_LIBRARIES = re.compile(r"libSDL2|libchafa|libX11|libglib|lorimex_display_backends")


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


def headless_libraries(case, programs, row):
    """A headless run maps none of the display libraries: they come with the display module,
    which is loaded only when a window or terminal display is tried. The dynamic loader's own
    trace (LD_DEBUG=libs) tells which libraries a run initialised; the run under `auto`, which
    tries the window, must show the module and SDL2 in the same trace, or the trace says
    nothing."""
    case.run([programs.gifgen, "photo", "320", "200", case.path("photo.gif")],
             "making the picture")

    def libraries(display):
        # No window system and no terminal answer, so `auto` ends headless too after trying them.
        headless_run(case, programs, "photo.gif", b"0\n\n", f"with LORIMEX_DISPLAY={display}",
                     {"LORIMEX_DISPLAY": display, "LD_DEBUG": "libs",
                      "LD_DEBUG_OUTPUT": case.path(display)})
        found = []
        for trace in sorted(glob.glob(case.path(display) + ".*")):
            with open(trace, errors="replace") as f:
                found += re.findall(r"calling init: (.*)$", f.read(), re.M)
        return found

    auto = libraries("auto")
    if not any("lorimex_display_backends" in name for name in auto) or \
            not any("libSDL2" in name for name in auto):
        raise Failure("the run under auto shows no display module and no SDL2 in the loader's "
                      "trace:\n" + "\n".join(auto))
    none = libraries("none")
    loaded = [name for name in none if DISPLAY_LIBRARIES.search(name)]
    if loaded:
        raise Failure("the headless run loaded display libraries:\n" + "\n".join(loaded))
    print(f"headless run: {len(none)} libraries, none of the displays'")


ROWS = [
    Row("viewer.peak_memory", peak_memory, needs=(GNU_TIME,), timeout=300),
    Row("viewer.headless_libraries", headless_libraries),
]
