#!/usr/bin/env python3
"""The monitor as a person sees it, in real clients under an X server of the check's own (Xvfb).

    monitor_check.py LORIMEX GIFGEN CASE

CASE is one of:
  xterm-symbols    xterm with its default white background, LORIMEX_TERMINAL=symbols: while the
                   picture is up, no pixel of the window is the terminal's white
  mlterm-sixels    mlterm with its default white background and 10-pixel-wide cells of a height
                   that 200 rows do not fill, LORIMEX_TERMINAL=sixels: no white pixel either, also
                   not in the rest of the picture's last cell row
  xterm-not-found  xterm drawing sixels, a file that cannot be opened: the message is drawn in
                   the screen's pixels only, so no pixel of the window is the terminal's white
                   (its own text would be black on white), and the message reaches the terminal
                   as text once the screen is given back
  window-mode1     the window, mode 1 (640x400, shown at 4:3) on a 1366x768 desktop: the picture
                   is 640x480, every column shown
  window-arriving  the window, a drawing arriving at 9600 bit/s: part-way, the rows not yet
                   painted show colour 0 of the file's palette, which the DAC holds from the
                   start, not the black of the mode set

Exit status 0 when the case holds, 1 when it does not, 77 when a tool it needs is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WHITE = (255, 255, 255)


class Failed(Exception):
    pass


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            sys.exit(77)


def wait_for(what, probe, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    raise Failed(f"timed out waiting for {what}")


class XServer:
    def __init__(self, work, size):
        self.work = work
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "xvfb.txt"), "w"))
        os.close(write)
        with os.fdopen(read) as said:
            number = said.readline().strip()
        if not number:
            raise Failed("the X server did not come up")
        self.display = ":" + number

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.work,
                "DISPLAY": self.display, "TERM": "xterm"}

    def stop(self):
        self.process.terminate()
        self.process.wait()


def ppm_pixels(data):
    """Width, height and the RGB triples of a binary PPM."""
    fields = []
    at = 0
    # Four fields (magic, width, height, maximum), each after blanks and comment lines.
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6":
        raise Failed("the screenshot is no binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    return width, height, pixels


def screenshot(server, title):
    """The window titled `title` as width, height and RGB bytes, or None while there is none."""
    env = server.env()
    grab = subprocess.run(["xwd", "-silent", "-name", title], env=env, capture_output=True)
    if grab.returncode != 0 or not grab.stdout:
        return None
    ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=grab.stdout, capture_output=True)
    if ppm.returncode != 0:
        return None
    return ppm_pixels(ppm.stdout)


def count(pixels, colour):
    wanted = bytes(colour)
    return sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == wanted)


def colours_of(pixels):
    return {pixels[i:i + 3] for i in range(0, len(pixels), 3)}


def make_picture(gifgen, work, width, height):
    path = os.path.join(work, "picture.gif")
    subprocess.run([gifgen, "flat", str(width), str(height), path], check=True,
                   stdout=subprocess.DEVNULL)
    return path


def run_script(work, lorimex, mode, name, settings):
    """A shell script for the terminal: the mode piped in, the key from the terminal."""
    script = os.path.join(work, "run.sh")
    exports = "".join(f"export {k}='{v}'\n" for k, v in settings.items())
    with open(script, "w") as f:
        f.write(f"cd '{work}'\n{exports}"
                f"printf '{mode}\\n' | '{lorimex}' '{name}' 2>'{work}/err.txt'\n"
                f"echo $? >'{work}/status.txt'\n"
                # The terminal stays a moment, so that what was written after the screen was
                # given back can be read.
                "sleep 2\n")
    return script


def terminal_case(server, work, lorimex, gifgen, client, sixels, name):
    make_picture(gifgen, work, 320, 200)
    settings = {"LORIMEX_TERMINAL": "sixels" if sixels else "symbols",
                "LORIMEX_DISPLAY": "terminal"}
    script = run_script(work, lorimex, 0, name, settings)
    title = "lorimex-monitor"
    env = server.env()
    if client == "xterm":
        command = ["xterm", "-T", title, "-geometry", "100x40+0+0", "-bw", "0", "-b", "0",
                   "-xrm", "XTerm*decTerminalID: vt340", "-xrm", "XTerm*numColorRegisters: 256",
                   "-l", "-lf", os.path.join(work, "log.txt"), "-e", "sh", script]
    else:
        command = ["mlterm", "-T", title, "-g", "100x34+0+0", "--border=0", "--sb=false",
                   "-e", "sh", script]
    terminal = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(work, "terminal.txt"), "w"))
    try:
        # Up once the picture's flat colour (or, not found, the text's light grey) is in the
        # window and the window no longer changes.
        def settled():
            first = screenshot(server, title)
            if first is None or len(colours_of(first[2])) < 2:
                return None
            time.sleep(0.5)
            second = screenshot(server, title)
            return second if second == first else None

        width, height, pixels = wait_for("the picture", settled)
        white = count(pixels, WHITE)
        print(f"{client}: {width}x{height}, {white} white pixels, "
              f"{len(colours_of(pixels))} colours")
        if white:
            raise Failed(f"{white} pixels of the terminal's own white around or before the picture")
        subprocess.run(["xdotool", "search", "--name", title, "windowfocus", "--sync", "key",
                        "space"], env=env, capture_output=True)
        wait_for("the program to end",
                 lambda: os.path.exists(os.path.join(work, "status.txt")) and
                 open(os.path.join(work, "status.txt")).read().strip())
        status = open(os.path.join(work, "status.txt")).read().strip()
        expected = "2" if name.startswith("nosuch") else "0"
        if status != expected:
            raise Failed(f"exit status {status}, not {expected}")
        if client == "xterm" and name.startswith("nosuch"):
            time.sleep(0.5)
            log = open(os.path.join(work, "log.txt"), "rb").read()
            leave = log.rfind(b"\x1b[?1049l")
            if leave < 0:
                raise Failed("the screen was never given back")
            if b"Could not find" in log[:leave]:
                raise Failed("the message was written to the terminal over the picture")
            if b"Could not find" not in log[leave:]:
                raise Failed("the message was not written once the screen was back")
    finally:
        terminal.terminate()
        terminal.wait()


def window_case(server, work, lorimex, gifgen):
    picture = make_picture(gifgen, work, 640, 400)
    env = server.env()
    env["LORIMEX_DISPLAY"] = "window"
    program = subprocess.Popen([lorimex, os.path.basename(picture)], cwd=work, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    program.stdin.write(b"1\n")
    program.stdin.flush()
    try:
        title = "LORIMEX - " + os.path.basename(picture)

        def size():
            shot = screenshot(server, title)
            return shot[:2] if shot else None

        width, height = wait_for("the window", size)
        print(f"window: {width}x{height}")
        if (width, height) != (640, 480):
            raise Failed(f"the window is {width}x{height}, not 640x480 with every column")
        subprocess.run(["xdotool", "search", "--name", title, "key", "--window", "%1", "space"],
                       env=env, capture_output=True)
        if program.wait(timeout=10) != 0:
            raise Failed(f"exit status {program.returncode}")
    finally:
        program.stdin.close()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def palette_entry_0(png):
    """The first colour of a PNG's palette."""
    at = 8
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        if kind == b"PLTE":
            return tuple(png[at + 8:at + 11])
        at += 12 + length
    raise Failed("the snapshot has no palette")


def window_arriving_case(server, work, lorimex, gifgen):
    subprocess.run([gifgen, "drawing", "320", "200", os.path.join(work, "picture.gif")], check=True,
                   stdout=subprocess.DEVNULL)
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    subprocess.run([lorimex, "picture.gif"], cwd=work, input=b"0\n", stdout=subprocess.DEVNULL,
                   env=dict(base, LORIMEX_DISPLAY="none",
                            LORIMEX_SNAPSHOT=os.path.join(work, "expected.png")))
    colour_0 = palette_entry_0(open(os.path.join(work, "expected.png"), "rb").read())
    if colour_0 == (0, 0, 0):
        raise Failed("the picture's colour 0 is black: the case would show nothing")
    env = server.env()
    env.update(LORIMEX_DISPLAY="window", LORIMEX_BAUD="9600")
    program = subprocess.Popen([lorimex, "picture.gif"], cwd=work, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    program.stdin.write(b"0\n")
    program.stdin.flush()
    started = time.monotonic()
    title = "LORIMEX - picture.gif"
    try:
        wait_for("the window", lambda: screenshot(server, title))
        # The file's 3.6 KB take 3.7 s; its palette is in by 1 s.
        time.sleep(max(0.0, started + 2.0 - time.monotonic()))
        width, height, pixels = screenshot(server, title)
        last_row = pixels[(height - 1) * width * 3:]
        shown = colours_of(last_row)
        print(f"window part-way: {width}x{height}, the last row in {sorted(shown)}; "
              f"colour 0 is {colour_0}")
        time.sleep(max(0.0, started + 5.5 - time.monotonic()))
        if screenshot(server, title)[2] == pixels:
            raise Failed("the picture had arrived whole: no moment part-way was caught")
        if shown != {bytes(colour_0)}:
            raise Failed(f"the unpainted last row is {sorted(shown)}, not colour 0 {colour_0}")
        subprocess.run(["xdotool", "search", "--name", title, "key", "--window", "%1", "space"],
                       env=env, capture_output=True)
        program.wait(timeout=20)
    finally:
        program.stdin.close()
        if program.poll() is None:
            program.kill()
        program.wait()


def main():
    lorimex, gifgen = (os.path.abspath(p) for p in sys.argv[1:3])
    case = sys.argv[3]
    need("Xvfb", "xwd", "convert", "xdotool")
    if case.startswith("xterm"):
        need("xterm")
    if case.startswith("mlterm"):
        need("mlterm")
    work = tempfile.mkdtemp(prefix="lorimex-monitor.")
    server = None
    try:
        server = XServer(work, "1366x768x24" if case.startswith("window") else "1280x1024x24")
        if case == "xterm-symbols":
            terminal_case(server, work, lorimex, gifgen, "xterm", False, "picture.gif")
        elif case == "mlterm-sixels":
            terminal_case(server, work, lorimex, gifgen, "mlterm", True, "picture.gif")
        elif case == "xterm-not-found":
            terminal_case(server, work, lorimex, gifgen, "xterm", True, "nosuch")
        elif case == "window-mode1":
            window_case(server, work, lorimex, gifgen)
        elif case == "window-arriving":
            window_arriving_case(server, work, lorimex, gifgen)
        else:
            raise Failed(f"no such case: {case}")
    except Failed as fault:
        print(f"FAIL ({case}): {fault}")
        return 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"ok ({case})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
