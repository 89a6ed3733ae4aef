"""Many runs in a row in each display, each ended 0 by its key, their peak memory flat over the
runs and what shows them not growing (soak.py); bench/soak.py runs the same with 500 runs."""
from fixtures import Row
from soak import GNU_TIME, soak, summary

RUNS = 50


def soak_case(case, programs, row):
    figures = soak(case, row.display, programs.lorimex, programs.source_dir, RUNS,
                   sanitized=bool(programs.sanitized))
    print(summary(figures))


X_TOOLS = ("Xvfb", "xprop", "xdotool", GNU_TIME)
ROWS = [
    # the window under openbox, started without a terminal: its own key ends each run
    Row("soak.window", soak_case, needs=(*X_TOOLS, "openbox"), timeout=300,
        params={"display": "window"}),
    # xterm as a VT340 drawing sixels, every run in the one terminal
    Row("soak.xterm", soak_case, needs=(*X_TOOLS, "xterm"), timeout=300,
        params={"display": "xterm"}),
    # kitty drawing its own images: the images the runs sent are gone from its memory
    Row("soak.kitty", soak_case, needs=(*X_TOOLS, "kitty"), timeout=300,
        params={"display": "kitty"}),
    # symbols in a tmux pane
    Row("soak.tmux", soak_case, needs=("tmux", GNU_TIME), timeout=300,
        params={"display": "tmux"}),
]
