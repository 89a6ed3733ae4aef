"""LORIMEX as a user installs it: from the build directory with `cmake --install`, or as the Debian
package dpkg-buildpackage makes from debian/, and the manual page that comes with it.
The cases, each named install. and then:

  prefix         install into an empty prefix: exactly the program, its display modules and its
                 manual page, listed in the install manifest; the installed program, run headless,
                 writes the same snapshot as the build tree's; removing the files in the manifest
                 removes them all
  manual-page    groff finds nothing to warn about, lexgrog finds the name line, and every
                 LORIMEX_ variable the program reads is described
  build-package  dpkg-buildpackage on a copy of the source tree, its packages kept in
                 install-test-package/ in the build directory for the cases below (the CTest
                 fixture they require)
  package        the .deb: its name and control fields, the files and directories it holds with
                 their owners and modes, its manual page and copyright are ours, its program
                 writes the same snapshot, and the package's own tests (debian/tests) pass against
                 it, unpacked into a scratch root
  lintian        lintian --pedantic finds no tag in the packages but the ones the README explains
  reproducible   the same sources built again, from another directory, give the same packages

Every `cmake --install` rewrites the build directory's install_manifest.txt, which the README's
uninstall reads: the prefix case puts back the list a user's own install left there.
"""
import gzip
import os
import re
import shutil
import tempfile

from fixtures import Failure, Row, text

PACKAGE_DIR = "install-test-package"
PACKAGE_FIXTURE = "lorimex_package"
MAINTAINER = "LORIMEX developers <maintainers@lorimex.invalid>"
SAMPLE = "samples/photo-320x200.gif"
# The display modules, one for each display that needs libraries of its own.
MODULES = ("lib/lorimex/displays/lorimex_terminal.so", "lib/lorimex/displays/lorimex_window.so")
# Tags lintian may give, each with the files it may name and its reason in the README's section
# on the package.
EXPLAINED_TAGS = {
    "hardening-no-fortify-functions": ("usr/lib/lorimex/displays/lorimex_terminal.so",
                                       "usr/lib/lorimex/displays/lorimex_window.so"),
}
# A package build compiles the whole program: minutes on a loaded machine.
PACKAGE_BUILD_SECONDS = 900
PACKAGE_TOOLS = ("dpkg-buildpackage", "dh")


def output(case, args, what, timeout=None, **options):
    """ARGS run to their end; their standard output, or a Failure that shows all they said. With
    no limit of their own: a package build takes what the row's time limit allows."""
    done = case.run(args, what, check=False, timeout=timeout, **options)
    if done.returncode != 0:
        raise Failure(f"{what}: {' '.join(str(a) for a in args)} ended with status "
                      f"{done.returncode}:\n{text(done.stdout)}{text(done.stderr)}")
    return text(done.stdout)


def files_under(root):
    """The files and links under root, relative to it, sorted."""
    found = []
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            found.append(os.path.relpath(os.path.join(top, name), root))
    return sorted(found)


def snapshot(case, program, sample, png):
    """The screen of mode 0 that PROGRAM shows for SAMPLE headless, as the bytes of its PNG."""
    done = case.run([program, sample], f"running {program} headless", input=b"0\n\n",
                    settings={"LORIMEX_DISPLAY": "none", "LORIMEX_SNAPSHOT": case.path(png)},
                    check=False)
    if done.returncode != 0 or done.stderr:
        raise Failure(f"{program} on {sample}: status {done.returncode}, standard error "
                      f"{done.stderr!r}")
    return case.read(png, "rb")


def build_package(case, source, into, work):
    """dpkg-buildpackage -b on a copy of SOURCE made in WORK, which it writes beside; the packages
    and their .changes are moved into INTO. The tests of the package build are the suite's own,
    which runs them already."""
    tree = os.path.join(work, "lorimex")
    case.step = "copying the source tree"
    shutil.copytree(source, tree, symlinks=True, ignore=lambda top, names: [
        n for n in names if top == source and (n == ".git" or n.startswith(("build", "obj-")))])
    jobs = max(1, min(4, os.cpu_count() or 1))
    output(case, ["dpkg-buildpackage", "-us", "-uc", "-b", f"-j{jobs}"], "building the package",
           cwd=tree, settings={"DEB_BUILD_OPTIONS": "nocheck"})
    os.makedirs(into, exist_ok=True)
    for name in os.listdir(work):
        if name.endswith((".deb", ".changes", ".buildinfo")):
            shutil.move(os.path.join(work, name), os.path.join(into, name))


def built_packages(build):
    into = os.path.join(build, PACKAGE_DIR)
    debs = sorted(n for n in os.listdir(into) if n.endswith(".deb")) if os.path.isdir(into) else []
    if not debs:
        raise Failure(f"no package in {into}: install.build-package makes it")
    return into, debs


def prefix(case, programs, row):
    manifest = os.path.join(programs.build_dir, "install_manifest.txt")
    kept = case.path("manifest.kept")
    if os.path.exists(manifest):
        shutil.copy2(manifest, kept)

    def put_back():
        if os.path.exists(kept):
            shutil.copy2(kept, manifest)
        elif os.path.exists(manifest):
            os.remove(manifest)
    case.on_exit(put_back)

    root = case.path("prefix")
    os.mkdir(root)
    output(case, [programs.cmake, "--install", programs.build_dir, "--prefix", root],
           "installing into the prefix")
    installed = files_under(root)
    expected = ["bin/lorimex", *MODULES]
    # A compressed page is as good as the plain one.
    if installed not in (expected + ["share/man/man1/lorimex.1"],
                         expected + ["share/man/man1/lorimex.1.gz"]):
        raise Failure(f"installed files differ from the program, its modules and its page: "
                      f"{installed}")
    if not os.access(os.path.join(root, "bin/lorimex"), os.X_OK):
        raise Failure("bin/lorimex is not executable")
    with open(manifest) as f:
        listed = sorted(os.path.relpath(line.strip(), root) for line in f if line.strip())
    if listed != installed:
        raise Failure(f"the install manifest lists other files: {listed}")
    sample = os.path.join(programs.source_dir, SAMPLE)
    built = snapshot(case, programs.lorimex, sample, "built.png")
    if snapshot(case, os.path.join(root, "bin/lorimex"), sample, "installed.png") != built:
        raise Failure("the installed program's snapshot differs from the build tree's")
    # The uninstall the README gives: xargs rm < install_manifest.txt.
    with open(manifest) as f:
        for line in f:
            if line.strip():
                os.remove(line.strip())
    if files_under(root):
        raise Failure(f"files left after the uninstall: {files_under(root)}")


def manual_page(case, programs, row):
    source = programs.source_dir
    page = os.path.join(source, "docs/lorimex.1")
    warnings = case.run(["groff", "-man", "-ww", "-z", page], "formatting the manual page",
                        check=False, text=True)
    if warnings.returncode != 0 or warnings.stdout or warnings.stderr:
        raise Failure("groff warns: " + warnings.stdout + warnings.stderr)
    name_line = output(case, ["lexgrog", page], "reading the name line")
    if ': "lorimex - ' not in name_line:
        raise Failure("lexgrog reads the name line as: " + name_line)
    with open(page) as f:
        page_text = f.read()
    environment = re.search(r"^\.SH ENVIRONMENT\n(.*?)(^\.SH |\Z)", page_text, re.M | re.S)
    if environment is None:
        raise Failure("the manual page has no ENVIRONMENT section")
    variables = set()
    for folder in ("viewer", "gif", "platform", "display"):
        for top, _, names in os.walk(os.path.join(source, folder)):
            for name in names:
                with open(os.path.join(top, name), errors="replace") as f:
                    variables.update(re.findall(r'"(LORIMEX_[A-Z_]+)"', f.read()))
    if not variables:
        raise Failure("found no LORIMEX_ variable in the program's sources")
    for variable in sorted(variables):
        if not re.search(rf"^\.B {variable}$", environment.group(1), re.M):
            raise Failure(f"the manual page does not describe {variable} under ENVIRONMENT")


def package_build(case, programs, row):
    into = os.path.join(programs.build_dir, PACKAGE_DIR)
    shutil.rmtree(into, ignore_errors=True)
    build_package(case, programs.source_dir, into, case.work)
    built_packages(programs.build_dir)


def package(case, programs, row):
    into, debs = built_packages(programs.build_dir)
    arch = output(case, ["dpkg", "--print-architecture"], "asking dpkg the architecture").strip()
    name = f"lorimex_{programs.project_version}_{arch}.deb"
    if name not in debs:
        raise Failure(f"no {name} among {debs}")
    deb = os.path.join(into, name)

    def field(key):
        return output(case, ["dpkg-deb", "-f", deb, key], f"reading the field {key}").strip()
    for key, want in (("Package", "lorimex"), ("Version", programs.project_version),
                      ("Architecture", arch), ("Section", "graphics"), ("Maintainer", MAINTAINER),
                      ("Recommends", "psf-unifont")):
        if field(key) != want:
            raise Failure(f"{key}: {field(key)}, not {want}")
    depends = [d.strip() for d in field("Depends").split(",")]
    for library in ("libpng16-", "libsdl2-", "libchafa"):
        if not any(d.startswith(library) for d in depends):
            raise Failure(f"Depends does not name {library}: {depends}")

    listing = output(case, ["dpkg-deb", "-c", deb], "listing the package").splitlines()
    entries = [line.split() for line in listing]
    contents = sorted(" ".join((e[0], e[1], e[5])) for e in entries if not e[0].startswith("d"))
    expected = [
        *(f"-rw-r--r-- root/root ./usr/{module}" for module in MODULES),
        "-rw-r--r-- root/root ./usr/share/doc/lorimex/changelog.gz",
        "-rw-r--r-- root/root ./usr/share/doc/lorimex/copyright",
        "-rw-r--r-- root/root ./usr/share/man/man1/lorimex.1.gz",
        "-rwxr-xr-x root/root ./usr/bin/lorimex",
    ]
    if contents != expected:
        raise Failure("the package holds other files, or modes:\n" + "\n".join(contents))
    odd = [line for line, e in zip(listing, entries)
           if e[0].startswith("d") and (e[0] != "drwxr-xr-x" or e[1] != "root/root")]
    if odd:
        raise Failure(f"directories of other modes: {odd}")

    root = case.path("root")
    output(case, ["dpkg-deb", "-x", deb, root], "unpacking the package")
    source = programs.source_dir
    with gzip.open(os.path.join(root, "usr/share/man/man1/lorimex.1.gz"), "rb") as f:
        with open(os.path.join(source, "docs/lorimex.1"), "rb") as page:
            if f.read() != page.read():
                raise Failure("the packaged manual page is not docs/lorimex.1")
    with open(os.path.join(root, "usr/share/doc/lorimex/copyright"), "rb") as f:
        with open(os.path.join(source, "debian/copyright"), "rb") as copyright_file:
            if f.read() != copyright_file.read():
                raise Failure("the packaged copyright is not debian/copyright")
    sample = os.path.join(source, SAMPLE)
    built = snapshot(case, programs.lorimex, sample, "built.png")
    if snapshot(case, os.path.join(root, "usr/bin/lorimex"), sample, "packaged.png") != built:
        raise Failure("the packaged program's snapshot differs from the build tree's")
    run_package_tests(case, source, root)


def run_package_tests(case, source, root):
    """Each test of debian/tests/control, run from the source tree as autopkgtest runs it, with the
    unpacked package's programs first on the PATH. As under autopkgtest, a word on standard error
    fails it."""
    with open(os.path.join(source, "debian/tests/control")) as f:
        names = [n for line in f if line.startswith("Tests:") for n in line.split()[1:]]
    if not names:
        raise Failure("debian/tests/control names no test")
    search_path = case.environment()["PATH"]
    for name in names:
        scratch = tempfile.mkdtemp(dir=case.work)
        done = case.run([os.path.join(source, "debian/tests", name)],
                        f"running the package's test {name}", cwd=source, check=False, text=True,
                        timeout=120,
                        settings={"PATH": os.path.join(root, "usr/bin") + os.pathsep + search_path,
                                  "AUTOPKGTEST_TMP": scratch})
        if done.returncode != 0 or done.stderr:
            raise Failure(f"the package's test {name}: status {done.returncode}\n"
                          f"{done.stdout}{done.stderr}")
        print(f"{name}: {done.stdout.strip()}")


def lintian(case, programs, row):
    into, _ = built_packages(programs.build_dir)
    changes = [n for n in os.listdir(into) if n.endswith(".changes")]
    if not changes:
        raise Failure(f"no .changes in {into} beside the packages")
    # lintian warns on standard error when run as root; its verdict is the tags on standard output.
    done = case.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                     os.path.join(into, changes[0])], "running lintian", check=False, text=True,
                    timeout=None)
    tags = [line for line in done.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    unexplained = []
    for line in tags:
        fields = line.split()
        tag, detail = fields[2], " ".join(fields[3:])
        if not any(file in detail for file in EXPLAINED_TAGS.get(tag, ())):
            unexplained.append(line)
    print(done.stdout, end="")
    if done.returncode != 0 or unexplained:
        raise Failure(f"lintian (status {done.returncode}): " + "\n".join(unexplained) +
                      f"\n{done.stderr}")


def reproducible(case, programs, row):
    into, debs = built_packages(programs.build_dir)
    again = case.path("again")
    # Another directory, and a longer name, so that a path that leaks into a file shows.
    elsewhere = case.path("another-place")
    os.mkdir(elsewhere)
    build_package(case, programs.source_dir, again, elsewhere)
    for deb in debs:
        with open(os.path.join(into, deb), "rb") as first, \
                open(os.path.join(again, deb), "rb") as second:
            if first.read() != second.read():
                raise Failure(f"{deb} differs between two builds of the same sources")


ROWS = [
    Row("install.prefix", prefix),
    Row("install.manual-page", manual_page, needs=("groff", "lexgrog")),
    Row("install.build-package", package_build, needs=PACKAGE_TOOLS,
        timeout=PACKAGE_BUILD_SECONDS, sets_up=(PACKAGE_FIXTURE,)),
    Row("install.package", package, needs=("dpkg-deb",), requires=(PACKAGE_FIXTURE,)),
    Row("install.lintian", lintian, needs=("lintian",), requires=(PACKAGE_FIXTURE,)),
    Row("install.reproducible", reproducible, needs=PACKAGE_TOOLS,
        timeout=PACKAGE_BUILD_SECONDS, requires=(PACKAGE_FIXTURE,)),
]
