"""dev.sh as a newcomer meets it: run from another directory, with no argument, on a first run and
a later one, and as a user whose sudo asks for a password. Only the "view" case builds, in this
very tree, where the viewer is already up to date; the others run a copy of the script in a
scratch checkout with stand-ins for cmake, ctest, apt-get, dpkg-query and sudo.

Every check of a case is made, and the case fails with the list of those that did not hold.
"""
import os
import re
import shutil
import subprocess
import sys

from fixtures import Failure, Row, Skip

BANNER = "LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software"
NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")

# Stand-ins, each writing its call to $CALLS. dpkg-query answers from STUB_INSTALLED (yes: every
# package is installed, no: none is); sudo from STUB_SUDO (password: it wants one, which -n
# refuses; free: it asks for nothing and runs nothing). They are what dev.sh runs, so they are
# written in the shell it runs them from.
STAND_INS = {
    "dpkg-query": """#!/bin/sh
[ "$STUB_INSTALLED" = yes ] && printf 'install ok installed'
[ "$STUB_INSTALLED" = yes ]
""",
    "sudo": """#!/bin/sh
echo "sudo $*" >>"$CALLS"
if [ "$STUB_SUDO" = free ]; then exit 0; fi
if [ "$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi
echo "sudo: a terminal is required to read the password" >&2
exit 1
""",
    "apt-get": """#!/bin/sh
echo "apt-get $*" >>"$CALLS"
echo "Reading package lists... Done"
""",
    "ctest": """#!/bin/sh
echo "ctest in $PWD" >>"$CALLS"
""",
    # The real cmake, watched.
    "cmake-spy": """#!/bin/sh
echo "cmake $*" >>"$CALLS"
exec "@REAL_CMAKE@" "$@"
""",
    # A cmake that configures and builds nothing but says what a real one says, keeps the options
    # it was given in a cache, and leaves a viewer that prints the banner, where it runs and its
    # arguments. The build has work when the viewer is missing or STUB_STALE is set;
    # STUB_BUILD_FAILS fails it.
    "cmake-fake": """#!/bin/bash
echo "cmake $*" >>"$CALLS"
if [ "$1" = --build ]; then
  dir=$2
  echo "[0/2] Re-checking globbed directories..."
  if [ -z "${STUB_STALE:-}" ] && [ -x "$dir/viewer/lorimex" ]; then
    echo "ninja: no work to do."
    exit 0
  fi
  echo "[1/3] Building CXX object viewer/CMakeFiles/lorimex.dir/main.cpp.o"
  if [ -n "${STUB_BUILD_FAILS:-}" ]; then
    echo "main.cpp:1:1: error: the compiler broke here"
    echo "ninja: build stopped: subcommand failed."
    exit 1
  fi
  echo "[2/3] Building CXX object viewer/CMakeFiles/lorimex.dir/run_viewer.cpp.o"
  echo "[3/3] Linking CXX executable viewer/lorimex"
  mkdir -p "$dir/viewer"
  printf '#!/bin/sh\\necho "%s"\\necho "in $PWD: $*"\\n' "@BANNER@" >"$dir/viewer/lorimex"
  chmod +x "$dir/viewer/lorimex"
  exit 0
fi
dir=
options=()
while [ $# -gt 0 ]; do
  case $1 in
    -B) dir=$2; shift ;;
    -D*) options+=("${1#-D}") ;;
  esac
  shift
done
mkdir -p "$dir"
touch "$dir/CMakeCache.txt" "$dir/build.ninja"
for option in "${options[@]}"; do
  name=${option%%=*}
  grep -v "^$name:" "$dir/CMakeCache.txt" >"$dir/cache.new" || true
  echo "$name:BOOL=${option#*=}" >>"$dir/cache.new"
  mv "$dir/cache.new" "$dir/CMakeCache.txt"
done
echo "-- The CXX compiler identification is GNU 12.2.0"
echo "-- Configuring done"
echo "-- Build files have been written to: $dir"
""",
}


def count_lines(text):
    return 0 if text == "" else len(text.split("\n"))


class DevSh:
    """The scratch world dev.sh runs in: the stand-ins first on PATH, a directory elsewhere to
    run from, what it called, and the checks made of it."""

    def __init__(self, case, programs):
        self.case = case
        self.source_dir = programs.source_dir
        self.scratch = case.work
        # The no-sudo cases run as another user, who must reach the scratch files.
        os.chmod(self.scratch, 0o755)
        self.bin = os.path.join(self.scratch, "bin")
        self.elsewhere = os.path.join(self.scratch, "elsewhere")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.elsewhere, "pics"))
        self.calls = os.path.join(self.scratch, "calls")
        open(self.calls, "w").close()
        os.chmod(self.calls, 0o666)
        real_cmake = shutil.which("cmake")
        for name, script in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(script.replace("@REAL_CMAKE@", real_cmake).replace("@BANNER@", BANNER))
            os.chmod(path, 0o755)
        self.as_user = ()
        self.failures = []
        self.status, self.out, self.err, self.called = None, "", "", ""
        case.diagnose_with(self.show)
        # What the script's own nproc says, in the clean environment it runs in.
        self.jobs = subprocess.run(["nproc"], capture_output=True, text=True, check=True,
                                   env=self.environment({})).stdout.strip()
        # The packages the script installs for building, as it lists them.
        with open(os.path.join(self.source_dir, "dev.sh")) as f:
            listed = re.search(r"^build_packages=\(([^)]*)\)", f.read(), re.M)
        self.build_packages = " ".join(listed.group(1).split())

    def use_cmake(self, which):
        link = os.path.join(self.bin, "cmake")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(which, link)

    def fake_checkout(self):
        """A checkout with the script, a style check and a fuzz run that only say they ran, and
        the sample's name."""
        checkout = os.path.join(self.scratch, "checkout")
        for folder in ("fuzz", "samples", "tools"):
            os.makedirs(os.path.join(checkout, folder))
        shutil.copy(os.path.join(self.source_dir, "dev.sh"), checkout)
        for name, line in (("fuzz/run.sh", 'echo fuzz >>"$CALLS"'),
                           ("tools/check_style.sh", 'echo "style of $1" >>"$CALLS"')):
            with open(os.path.join(checkout, name), "w") as f:
                f.write(f"#!/bin/sh\n{line}\n")
        open(os.path.join(checkout, "samples", "photo-320x200.gif"), "w").close()
        subprocess.run(["chmod", "-R", "a+rwX", checkout], check=True)
        for name in ("dev.sh", "fuzz/run.sh", "tools/check_style.sh"):
            os.chmod(os.path.join(checkout, name), 0o777)
        self.use_cmake("cmake-fake")
        return checkout

    def environment(self, extra):
        return self.case.environment({
            "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin", "HOME": self.scratch,
            "LANG": "C.UTF-8", "CALLS": self.calls, "TERM": None, **extra})

    def run(self, script, *args, extra=None, keys=b""):
        """SCRIPT run from elsewhere in its clean environment with EXTRA, as self.as_user when
        set, without a controlling terminal."""
        open(self.calls, "w").close()
        self.case.step = f"running {os.path.basename(script)} {' '.join(args)}"
        result = subprocess.run([*self.as_user, "setsid", "-w", script, *args], input=keys,
                                cwd=self.elsewhere, capture_output=True,
                                env=self.environment(extra or {}), timeout=100)
        self.status = result.returncode
        # As a shell's $(...) has them: without the line feeds at the end.
        self.out = result.stdout.decode("utf-8", "replace").rstrip("\n")
        self.err = result.stderr.decode("utf-8", "replace").rstrip("\n")
        with open(self.calls) as f:
            self.called = f.read().rstrip("\n")

    def check(self, what, holds):
        if not holds:
            print(f"FAIL: {what}", file=sys.stderr)
            self.failures.append(what)

    def log_has(self, log, text):
        try:
            with open(log, errors="replace") as f:
                return text in f.read()
        except OSError:
            return False

    def done(self):
        if self.failures:
            raise Failure(f"{len(self.failures)} checks did not hold: " + "; ".join(self.failures))

    def show(self):
        for title, text in (("standard output", self.out), ("standard error", self.err),
                            ("calls", self.called)):
            print(f"    {title}:", file=sys.stderr)
            for line in text.split("\n"):
                print(f"    {line}", file=sys.stderr)


# --- the cases


def usage(dev, programs):
    for args in ((), ("nonsense",)):
        said = " ".join(args)
        dev.run(os.path.join(dev.source_dir, "dev.sh"), *args)
        both = dev.out + dev.err
        dev.check(f"'{said}': status 2, not {dev.status}", dev.status == 2)
        dev.check(f"'{said}': the usage names view", "./dev.sh view [FILE]" in both)
        dev.check(f"'{said}': the usage names test", "./dev.sh test" in both)
        dev.check(f"'{said}': no shell options in the usage", "set -e" not in both)


def view(dev, programs):
    build_dir = programs.build_dir
    if not os.access(os.path.join(build_dir, "viewer", "lorimex"), os.X_OK):
        raise Skip("the viewer is not built")
    dev.use_cmake("cmake-spy")
    shutil.copy(os.path.join(dev.source_dir, "samples", "photo-320x200.gif"),
                os.path.join(dev.elsewhere, "pics", "my.gif"))
    shot = os.path.join(dev.scratch, "shot.png")
    dev.run(os.path.join(dev.source_dir, "dev.sh"), "view", "pics/my.gif", keys=b"0\n\n",
            extra={"STUB_INSTALLED": "yes", "LORIMEX_BUILD_DIR": build_dir,
                   "LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": shot})
    dev.check(f"status 0, not {dev.status}", dev.status == 0)
    dev.check("the banner comes first", dev.out.split("\n")[0] == BANNER)
    dev.check("nothing on standard error", dev.err == "")
    dev.check("the picture was found", "Could not find" not in dev.out)
    dev.check("the picture was shown", os.path.exists(shot) and os.path.getsize(shot) > 0)
    dev.check("one build, of the viewer alone",
              dev.called == f"cmake --build {build_dir} -j {dev.jobs} --target lorimex")


def first_run(dev, programs):
    checkout = dev.fake_checkout()
    script = os.path.join(checkout, "dev.sh")
    build = os.path.join(checkout, "build")
    log = os.path.join(build, "dev.log")
    installed = {"STUB_INSTALLED": "yes"}
    elsewhere = dev.elsewhere

    dev.run(script, "view", "pics/my.gif", extra=installed)
    dev.check(f"first view: status 0, not {dev.status}", dev.status == 0)
    dev.check("first view: the viewer runs where it was called, with the name as given",
              dev.out == f"{BANNER}\nin {elsewhere}: pics/my.gif")
    dev.check("first view: one line before the banner", count_lines(dev.err) == 1)
    dev.check("first view: the line says it configures and builds",
              f"== configuring {build} and building lorimex" in dev.err)
    dev.check("first view: the line names the log", log in dev.err)
    dev.check("first view: no build output on the terminal",
              "Configuring done" not in dev.out + dev.err)
    dev.check("first view: the build output is in the log",
              dev.log_has(log, "Linking CXX executable viewer/lorimex"))
    dev.check("first view: configured once, then the viewer built alone",
              dev.called == f"cmake -S {checkout} -B {build} -G Ninja\n"
                            f"cmake --build {build} -j {dev.jobs} --target lorimex")

    dev.run(script, "view", extra=installed)
    dev.check("second view: the sample",
              dev.out == f"{BANNER}\nin {elsewhere}: {checkout}/samples/photo-320x200.gif")
    dev.check("second view: nothing before the banner", dev.err == "")
    dev.check("second view: not configured again", "-S" not in dev.called)

    dev.run(script, "view", extra={**installed, "STUB_STALE": "1"})
    dev.check("stale view: one line before the banner", count_lines(dev.err) == 1)
    dev.check("stale view: it names the build and its steps",
              "== building lorimex (3 steps" in dev.err)

    dev.run(script, "test", extra=installed)
    called = dev.called.split("\n")
    dev.check(f"test: status 0, not {dev.status}", dev.status == 0)
    dev.check("test: the benchmark is switched on",
              f"cmake -S {checkout} -B {build} -DLORIMEX_BENCH=ON" in dev.called)
    dev.check("test: everything is built", f"cmake --build {build} -j {dev.jobs}" in called)
    dev.check("test: the sanitizer tree is configured",
              f"cmake -S {checkout} -B {build}-asan -G Ninja -DLORIMEX_SANITIZE=ON" in dev.called)
    dev.check("test: all of it is built", f"cmake --build {build}-asan -j {dev.jobs}" in called)
    dev.check("test: the suite, the style, the sanitizer suite and the fuzz run, in order",
              [line for line in called if not line.startswith("cmake")] ==
              [f"ctest in {build}", f"style of {build}", f"ctest in {build}-asan", "fuzz"])
    dev.check("test: the fuzz run is announced with its length",
              "== the bounded fuzz run" in dev.err)
    dev.check("test: no build output on the terminal", "Configuring done" not in dev.err)

    dev.run(script, "test", extra=installed)
    dev.check("second test: nothing configured again", "-S" not in dev.called)
    dev.run(script, "view", extra=installed)
    dev.check("view after test: nothing configured again", "-S" not in dev.called)
    dev.check("view after test: still the viewer alone",
              dev.called == f"cmake --build {build} -j {dev.jobs} --target lorimex")

    dev.run(script, "view", extra={**installed, "STUB_STALE": "1", "STUB_BUILD_FAILS": "1"})
    dev.check(f"failed build: status 1, not {dev.status}", dev.status == 1)
    dev.check("failed build: the viewer does not run", BANNER not in dev.out)
    dev.check("failed build: it says where the log is",
              f"building lorimex failed; the log is {log}" in dev.err)
    dev.check("failed build: it shows the end of the log", "the compiler broke here" in dev.err)


def as_a_user(dev):
    if os.getuid() == 0:
        if shutil.which("setpriv") is None:
            raise Skip("setpriv is missing")
        dev.as_user = NOBODY


def no_sudo(dev, programs):
    as_a_user(dev)
    checkout = dev.fake_checkout()
    dev.run(os.path.join(checkout, "dev.sh"), "view",
            extra={"STUB_INSTALLED": "no", "STUB_SUDO": "password"})
    dev.check(f"status 1, not {dev.status}", dev.status == 1)
    dev.check("it says what is needed",
              "LORIMEX needs these Debian packages; as root, run:" in dev.err)
    dev.check("it prints the whole apt-get line",
              "  apt-get update && apt-get install -y --no-install-recommends cmake g++ "
              "ninja-build" in dev.err)
    dev.check("sudo's own complaint stays hidden", "sudo:" not in dev.err)
    dev.check("sudo was only asked whether it needs a password", dev.called == "sudo -n true")
    dev.check("nothing was built", "configuring" not in dev.out + dev.err)


def sudo(dev, programs):
    as_a_user(dev)
    checkout = dev.fake_checkout()
    dev.run(os.path.join(checkout, "dev.sh"), "view",
            extra={"STUB_INSTALLED": "no", "STUB_SUDO": "free"})
    packages = dev.build_packages
    dev.check(f"status 0, not {dev.status}", dev.status == 0)
    dev.check("apt-get through sudo",
              [line for line in dev.called.split("\n") if not line.startswith("cmake")] ==
              ["sudo -n true", "sudo apt-get update",
               "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "
               f"--no-install-recommends {packages}"])
    dev.check("two lines before the banner", count_lines(dev.err) == 2)
    dev.check("the first says what is installed",
              f"== installing {len(packages.split())} Debian packages" in dev.err.split("\n")[0])
    dev.check("then the viewer", dev.out.split("\n")[0] == BANNER)


def root(dev, programs):
    if os.getuid() != 0:
        raise Skip("not root")
    checkout = dev.fake_checkout()
    dev.run(os.path.join(checkout, "dev.sh"), "view",
            extra={"STUB_INSTALLED": "no", "STUB_SUDO": "password"})
    dev.check(f"status 0, not {dev.status}", dev.status == 0)
    dev.check("apt-get itself, sudo never",
              [line for line in dev.called.split("\n") if not line.startswith("cmake")] ==
              ["apt-get update",
               f"apt-get install -y --no-install-recommends {dev.build_packages}"])
    dev.check("apt-get's output is in the log",
              dev.log_has(os.path.join(checkout, "build", "dev.log"), "Reading package lists"))
    dev.check("apt-get's output is not on the terminal",
              "Reading package lists" not in dev.out + dev.err)


def devsh_case(case, programs, row):
    dev = DevSh(case, programs)
    row.checks(dev, programs)
    dev.done()


ROWS = [Row("devsh." + name, devsh_case, needs=("setsid",), params={"checks": checks})
        for name, checks in (("usage", usage), ("view", view), ("first-run", first_run),
                             ("no-sudo", no_sudo), ("sudo", sudo), ("root", root))]
