#!/usr/bin/env python3
"""LORIMEX as a user installs it: from the build directory with `cmake --install`, or as the Debian
package dpkg-buildpackage makes from debian/, and the manual page that comes with it.

    install_test.py CASE BUILD_DIR SOURCE_DIR LORIMEX CMAKE VERSION

LORIMEX is the build tree's binary, VERSION the project's. CASE is one of:

  prefix         install into an empty prefix: exactly the program, its display module and its
                 manual page, listed in the install manifest; the installed program, run headless,
                 writes the same snapshot as the build tree's; removing the files in the manifest
                 removes them all
  manual-page    groff finds nothing to warn about, lexgrog finds the name line, and every
                 LORIMEX_ variable the program reads is described
  build-package  dpkg-buildpackage on a copy of the source tree, its packages kept in
                 BUILD_DIR/install-test-package/ for the cases below (a CTest fixture)
  package        the .deb: its name and control fields, the files and directories it holds with
                 their owners and modes, its manual page and copyright are ours, its program
                 writes the same snapshot, and the package's own tests (debian/tests) pass against
                 it, unpacked into a scratch root
  lintian        lintian --pedantic finds no tag in the packages but the ones the README explains
  reproducible   the same sources built again, from another directory, give the same packages

Every `cmake --install` rewrites BUILD_DIR/install_manifest.txt, which the README's uninstall
reads: the prefix case puts back the list a user's own install left there. A case whose tools are
missing says so and is skipped (status 77).
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
PACKAGE_DIR = "install-test-package"
MAINTAINER = "LORIMEX developers <maintainers@lorimex.invalid>"
# Tags lintian may give, each with its reason in the README's section on the package.
EXPLAINED_TAGS = {
    "hardening-no-fortify-functions": "usr/lib/lorimex/displays/lorimex_display_backends.so",
}


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise Skip(tool + " is not installed")


def run(command, **options):
    """Runs a command to its end; its output, or a Failure that shows it."""
    done = subprocess.run(command, capture_output=True, text=True, check=False, **options)
    if done.returncode != 0:
        raise Failure("%s ended with status %d:\n%s%s" % (" ".join(command), done.returncode,
                                                          done.stdout, done.stderr))
    return done.stdout


def files_under(root):
    """The files and links under root, relative to it, sorted."""
    found = []
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            found.append(os.path.relpath(os.path.join(top, name), root))
    return sorted(found)


def snapshot(program, sample, png):
    """The screen of mode 0 that PROGRAM shows for SAMPLE headless, as the bytes of its PNG."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LORIMEX_")}
    env.update(LORIMEX_DISPLAY="none", LORIMEX_SNAPSHOT=png)
    done = subprocess.run([program, sample], input=b"0\n\n", env=env, capture_output=True,
                          timeout=60, check=False)
    if done.returncode != 0 or done.stderr:
        raise Failure("%s on %s: status %d, standard error %r" % (program, sample,
                                                                   done.returncode, done.stderr))
    with open(png, "rb") as f:
        return f.read()


def build_package(source, into, work):
    """dpkg-buildpackage -b on a copy of SOURCE made in WORK, which it writes beside; the packages
    and their .changes are moved into INTO. The tests of the package build are the suite's own,
    which runs them already."""
    tree = os.path.join(work, "lorimex")
    shutil.copytree(source, tree, symlinks=True, ignore=lambda top, names: [
        n for n in names if top == source and (n == ".git" or n.startswith(("build", "obj-")))])
    env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck")
    jobs = max(1, min(4, os.cpu_count() or 1))
    run(["dpkg-buildpackage", "-us", "-uc", "-b", "-j%d" % jobs], cwd=tree, env=env)
    os.makedirs(into, exist_ok=True)
    for name in os.listdir(work):
        if name.endswith((".deb", ".changes", ".buildinfo")):
            shutil.move(os.path.join(work, name), os.path.join(into, name))


def built_packages(build):
    into = os.path.join(build, PACKAGE_DIR)
    debs = sorted(n for n in os.listdir(into) if n.endswith(".deb")) if os.path.isdir(into) else []
    if not debs:
        raise Failure("no package in %s: install.build-package makes it" % into)
    return into, debs


def case_prefix(args, work):
    manifest = os.path.join(args.build, "install_manifest.txt")
    kept = os.path.join(work, "manifest.kept")
    if os.path.exists(manifest):
        shutil.copy2(manifest, kept)
    try:
        prefix = os.path.join(work, "prefix")
        os.mkdir(prefix)
        run([args.cmake, "--install", args.build, "--prefix", prefix])
        installed = files_under(prefix)
        expected = ["bin/lorimex", "lib/lorimex/displays/lorimex_display_backends.so"]
        # A compressed page is as good as the plain one.
        if installed not in (expected + ["share/man/man1/lorimex.1"],
                             expected + ["share/man/man1/lorimex.1.gz"]):
            raise Failure("installed files differ from the program, its module and its page: %s"
                          % installed)
        if not os.access(os.path.join(prefix, "bin/lorimex"), os.X_OK):
            raise Failure("bin/lorimex is not executable")
        with open(manifest) as f:
            listed = sorted(os.path.relpath(line.strip(), prefix) for line in f if line.strip())
        if listed != installed:
            raise Failure("the install manifest lists other files: %s" % listed)
        built = snapshot(args.lorimex, args.sample, os.path.join(work, "built.png"))
        if snapshot(os.path.join(prefix, "bin/lorimex"), args.sample,
                    os.path.join(work, "installed.png")) != built:
            raise Failure("the installed program's snapshot differs from the build tree's")
        # The uninstall the README gives: xargs rm < install_manifest.txt.
        with open(manifest) as f:
            for line in f:
                if line.strip():
                    os.remove(line.strip())
        if files_under(prefix):
            raise Failure("files left after the uninstall: %s" % files_under(prefix))
    finally:
        if os.path.exists(kept):
            shutil.copy2(kept, manifest)
        elif os.path.exists(manifest):
            os.remove(manifest)


def case_manual_page(args, work):
    need("groff", "lexgrog")
    page = os.path.join(args.source, "docs/lorimex.1")
    warnings = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True,
                              text=True, check=False)
    if warnings.returncode != 0 or warnings.stdout or warnings.stderr:
        raise Failure("groff warns: " + warnings.stdout + warnings.stderr)
    name_line = run(["lexgrog", page])
    if ': "lorimex - ' not in name_line:
        raise Failure("lexgrog reads the name line as: " + name_line)
    with open(page) as f:
        text = f.read()
    environment = re.search(r"^\.SH ENVIRONMENT\n(.*?)(^\.SH |\Z)", text, re.M | re.S)
    if environment is None:
        raise Failure("the manual page has no ENVIRONMENT section")
    variables = set()
    for folder in ("viewer", "gif", "platform", "display"):
        for top, _, names in os.walk(os.path.join(args.source, folder)):
            for name in names:
                with open(os.path.join(top, name), errors="replace") as f:
                    variables.update(re.findall(r'"(LORIMEX_[A-Z_]+)"', f.read()))
    if not variables:
        raise Failure("found no LORIMEX_ variable in the program's sources")
    for variable in sorted(variables):
        if not re.search(r"^\.B %s$" % variable, environment.group(1), re.M):
            raise Failure("the manual page does not describe %s under ENVIRONMENT" % variable)


def case_build_package(args, work):
    need("dpkg-buildpackage", "dh")
    into = os.path.join(args.build, PACKAGE_DIR)
    shutil.rmtree(into, ignore_errors=True)
    build_package(args.source, into, work)
    built_packages(args.build)


def case_package(args, work):
    need("dpkg-deb")
    into, debs = built_packages(args.build)
    arch = run(["dpkg", "--print-architecture"]).strip()
    name = "lorimex_%s_%s.deb" % (args.version, arch)
    if name not in debs:
        raise Failure("no %s among %s" % (name, debs))
    deb = os.path.join(into, name)

    def field(key):
        return run(["dpkg-deb", "-f", deb, key]).strip()
    for key, want in (("Package", "lorimex"), ("Version", args.version), ("Architecture", arch),
                      ("Section", "graphics"), ("Maintainer", MAINTAINER),
                      ("Recommends", "psf-unifont")):
        if field(key) != want:
            raise Failure("%s: %s, not %s" % (key, field(key), want))
    depends = [d.strip() for d in field("Depends").split(",")]
    for library in ("libpng16-", "libsdl2-", "libchafa"):
        if not any(d.startswith(library) for d in depends):
            raise Failure("Depends does not name %s: %s" % (library, depends))

    listing = run(["dpkg-deb", "-c", deb]).splitlines()
    entries = [line.split() for line in listing]
    contents = sorted(" ".join((e[0], e[1], e[5])) for e in entries if not e[0].startswith("d"))
    expected = [
        "-rw-r--r-- root/root ./usr/lib/lorimex/displays/lorimex_display_backends.so",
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
        raise Failure("directories of other modes: %s" % odd)

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    with gzip.open(os.path.join(root, "usr/share/man/man1/lorimex.1.gz"), "rb") as f:
        with open(os.path.join(args.source, "docs/lorimex.1"), "rb") as page:
            if f.read() != page.read():
                raise Failure("the packaged manual page is not docs/lorimex.1")
    with open(os.path.join(root, "usr/share/doc/lorimex/copyright"), "rb") as f:
        with open(os.path.join(args.source, "debian/copyright"), "rb") as copyright_file:
            if f.read() != copyright_file.read():
                raise Failure("the packaged copyright is not debian/copyright")
    built = snapshot(args.lorimex, args.sample, os.path.join(work, "built.png"))
    if snapshot(os.path.join(root, "usr/bin/lorimex"), args.sample,
                os.path.join(work, "packaged.png")) != built:
        raise Failure("the packaged program's snapshot differs from the build tree's")
    run_package_tests(args.source, root, work)


def run_package_tests(source, root, work):
    """Each test of debian/tests/control, run from the source tree as autopkgtest runs it, with the
    unpacked package's programs first on the PATH. As under autopkgtest, a word on standard error
    fails it."""
    with open(os.path.join(source, "debian/tests/control")) as f:
        names = [n for line in f if line.startswith("Tests:") for n in line.split()[1:]]
    if not names:
        raise Failure("debian/tests/control names no test")
    for name in names:
        scratch = tempfile.mkdtemp(dir=work)
        env = dict(os.environ, PATH=os.path.join(root, "usr/bin") + os.pathsep + os.environ["PATH"],
                   AUTOPKGTEST_TMP=scratch)
        done = subprocess.run([os.path.join(source, "debian/tests", name)], cwd=source, env=env,
                              capture_output=True, text=True, timeout=120, check=False)
        if done.returncode != 0 or done.stderr:
            raise Failure("the package's test %s: status %d\n%s%s" % (name, done.returncode,
                                                                       done.stdout, done.stderr))
        print("%s: %s" % (name, done.stdout.strip()))


def case_lintian(args, work):
    need("lintian")
    into, _ = built_packages(args.build)
    changes = [n for n in os.listdir(into) if n.endswith(".changes")]
    # lintian warns on standard error when run as root; its verdict is the tags on standard output.
    done = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                           os.path.join(into, changes[0])],
                          capture_output=True, text=True, check=False)
    tags = [line for line in done.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    unexplained = []
    for line in tags:
        fields = line.split()
        tag, detail = fields[2], " ".join(fields[3:])
        if EXPLAINED_TAGS.get(tag) is None or EXPLAINED_TAGS[tag] not in detail:
            unexplained.append(line)
    print(done.stdout, end="")
    if done.returncode != 0 or unexplained:
        raise Failure("lintian (status %d): %s\n%s" % (done.returncode, "\n".join(unexplained),
                                                     done.stderr))


def case_reproducible(args, work):
    need("dpkg-buildpackage", "dh")
    into, debs = built_packages(args.build)
    again = os.path.join(work, "again")
    # Another directory, and a longer name, so that a path that leaks into a file shows.
    elsewhere = os.path.join(work, "another-place")
    os.mkdir(elsewhere)
    build_package(args.source, again, elsewhere)
    for deb in debs:
        with open(os.path.join(into, deb), "rb") as first, \
                open(os.path.join(again, deb), "rb") as second:
            if first.read() != second.read():
                raise Failure("%s differs between two builds of the same sources" % deb)


CASES = {
    "prefix": case_prefix,
    "manual-page": case_manual_page,
    "build-package": case_build_package,
    "package": case_package,
    "lintian": case_lintian,
    "reproducible": case_reproducible,
}


class Arguments:
    def __init__(self, argv):
        self.case, self.build, self.source, self.lorimex, self.cmake, self.version = argv
        self.sample = os.path.join(self.source, "samples/photo-320x200.gif")


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in CASES:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    args = Arguments(sys.argv[1:])
    work = tempfile.mkdtemp(prefix="lorimex-install.")
    try:
        CASES[args.case](args, work)
    except Skip as why:
        print("SKIP: %s" % why)
        return SKIP
    except Failure as why:
        print("FAIL (%s): %s" % (args.case, why), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok (%s)" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
