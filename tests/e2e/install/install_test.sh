#!/bin/sh
# LORIMEX as a user installs it: from the build directory with `cmake --install`, or as the Debian
# package CPack makes there, and the manual page that comes with it.
#
#   install_test.sh CASE BUILD_DIR SOURCE_DIR LORIMEX CMAKE CPACK VERSION
#
# LORIMEX is the build tree's binary, VERSION the project's. CASE is one of:
#   prefix       install into an empty prefix: exactly the program and its manual page, listed in
#                the install manifest; the installed program, run headless, writes the same
#                snapshot as the build tree's; removing the files in the manifest removes them all
#   manual-page  groff finds nothing to warn about, lexgrog finds the name line, and every
#                LORIMEX_ variable the program reads is described
#   package      the .deb: its name and control fields (package, version, architecture, section,
#                maintainer, dependencies on libpng and SDL2), the files and directories it
#                holds with their owners and modes, its manual page is ours, its program writes
#                the same snapshot
#   lintian      lintian finds no error and no warning in the .deb
#
# Every install, cpack's too, rewrites BUILD_DIR/install_manifest.txt, which the README's uninstall
# reads: the list a user's own install left there is put back afterwards. ctest runs the cases
# that install one at a time (a resource lock), so that they do not undo each other's list.
# A case whose tools are missing says so and is skipped (status 77).
set -eu

case=$1
build=$2
source=$3
lorimex=$4
cmake=$5
cpack=$6
version=$7
sample=$source/samples/photo-320x200.gif

fail() {
  echo "FAIL ($case): $*" >&2
  exit 1
}
skip_without() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

work=$(mktemp -d -t lorimex-install.XXXXXX)
manifest=$build/install_manifest.txt
# Only the cases that install touch the manifest: the others run beside them, and putting a list
# back from their start would undo an install in progress.
installs=no
case $case in prefix | package | lintian) installs=yes ;; esac
if [ $installs = yes ] && [ -e "$manifest" ]; then cp -p "$manifest" "$work/manifest.kept"; fi
cleanup() {
  if [ $installs = no ]; then
    :
  elif [ -e "$work/manifest.kept" ]; then
    cp -p "$work/manifest.kept" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# snapshot PROGRAM PNG: mode 0, then a key, headless, from an environment without LORIMEX_
# settings but the two the run needs.
snapshot() {
  printf '0\n\n' | env -u LORIMEX_ADAPTER -u LORIMEX_TERMINAL LORIMEX_DISPLAY=none \
    LORIMEX_SNAPSHOT="$2" "$1" "$sample" >"$2.out" 2>"$2.err" ||
    fail "$1 on $sample ended with status $? (standard error: $(cat "$2.err"))"
  [ -s "$2" ] || fail "$1 wrote no snapshot"
  [ ! -s "$2.err" ] || fail "$1 wrote to standard error: $(cat "$2.err")"
}

# The regular files under DIR, one a line, relative to it, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort
}

# package DIR: the .deb cpack makes from the build directory, into DIR; its path is printed.
package() {
  (cd "$build" && "$cpack" -G DEB -B "$1" >"$1/cpack.log" 2>&1) ||
    fail "cpack failed: $(cat "$1/cpack.log")"
  set -- "$1"/*.deb
  if [ $# -ne 1 ] || [ ! -f "$1" ]; then fail "cpack made no package, or more than one: $*"; fi
  echo "$1"
}

case $case in
prefix)
  prefix=$work/prefix
  mkdir "$prefix"
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$work/install.log")"

  files_under "$prefix" >"$work/installed"
  printf '%s\n' bin/lorimex lib/lorimex/displays/lorimex_display_backends.so \
    share/man/man1/lorimex.1 >"$work/expected"
  if ! cmp -s "$work/installed" "$work/expected"; then
    # A compressed page is as good as the plain one.
    printf '%s\n' bin/lorimex lib/lorimex/displays/lorimex_display_backends.so \
      share/man/man1/lorimex.1.gz >"$work/expected"
    cmp -s "$work/installed" "$work/expected" ||
      fail "installed files differ from the program and its page: $(cat "$work/installed")"
  fi
  [ -x "$prefix/bin/lorimex" ] || fail "bin/lorimex is not executable"
  sed "s|^$prefix/||" "$manifest" | LC_ALL=C sort >"$work/listed"
  cmp -s "$work/listed" "$work/installed" ||
    fail "the install manifest lists other files: $(cat "$manifest")"

  snapshot "$lorimex" "$work/built.png"
  snapshot "$prefix/bin/lorimex" "$work/installed.png"
  cmp "$work/built.png" "$work/installed.png" ||
    fail "the installed program's snapshot differs from the build tree's"

  # The uninstall the README gives.
  xargs rm <"$manifest"
  [ -z "$(files_under "$prefix")" ] || fail "files left after the uninstall: $(files_under "$prefix")"
  ;;

manual-page)
  skip_without groff lexgrog
  page=$source/docs/lorimex.1
  groff -man -ww -z "$page" >"$work/groff.out" 2>&1 || fail "groff failed: $(cat "$work/groff.out")"
  [ ! -s "$work/groff.out" ] || fail "groff warns: $(cat "$work/groff.out")"
  name_line=$(lexgrog "$page") || fail "lexgrog finds no name line: $name_line"
  case $name_line in
    *": \"lorimex - "*) ;;
    *) fail "lexgrog reads the name line as: $name_line" ;;
  esac
  # Each setting the program reads has its own tagged paragraph under ENVIRONMENT.
  sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page" >"$work/environment"
  set --
  for dir in viewer gif platform display; do
    [ ! -d "$source/$dir" ] || set -- "$@" "$source/$dir"
  done
  variables=$(grep -rhoE '"LORIMEX_[A-Z_]+"' "$@" | tr -d '"' | sort -u)
  [ -n "$variables" ] || fail "found no LORIMEX_ variable in the program's sources"
  for variable in $variables; do
    grep -qx "\.B $variable" "$work/environment" ||
      fail "the manual page does not describe $variable under ENVIRONMENT"
  done
  ;;

package)
  skip_without dpkg-deb dpkg-shlibdeps file
  deb=$(package "$work")
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "lorimex_${version}_${arch}.deb" ] ||
    fail "the package is named $(basename "$deb"), not lorimex_${version}_${arch}.deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = lorimex ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
  [ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  depends=$(field Depends)
  for library in libpng16 libsdl2; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$library-" ||
      fail "Depends does not name $library: $depends"
  done

  # Owner, mode and name of every file, with the directories left out.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3 >"$work/contents"
  cat >"$work/expected" <<EOF
-rwxr-xr-x root/root ./usr/bin/lorimex
-rw-r--r-- root/root ./usr/lib/lorimex/displays/lorimex_display_backends.so
-rw-r--r-- root/root ./usr/share/doc/lorimex/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/lorimex/copyright
-rw-r--r-- root/root ./usr/share/man/man1/lorimex.1.gz
EOF
  diff "$work/expected" "$work/contents" >&2 || fail "the package holds other files, or modes"
  dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' \
    >"$work/directories"
  [ ! -s "$work/directories" ] || fail "directories of other modes: $(cat "$work/directories")"

  dpkg-deb -x "$deb" "$work/root"
  gzip -dc "$work/root/usr/share/man/man1/lorimex.1.gz" | cmp - "$source/docs/lorimex.1" ||
    fail "the packaged manual page is not docs/lorimex.1"
  snapshot "$lorimex" "$work/built.png"
  snapshot "$work/root/usr/bin/lorimex" "$work/packaged.png"
  cmp "$work/built.png" "$work/packaged.png" ||
    fail "the packaged program's snapshot differs from the build tree's"
  ;;

lintian)
  skip_without lintian dpkg-deb dpkg-shlibdeps file
  deb=$(package "$work")
  # lintian warns on stderr when run as root; its verdict is the tags on standard output.
  lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err" ||
    fail "lintian: $(cat "$work/lintian.out" "$work/lintian.err")"
  cat "$work/lintian.out"
  ;;

*)
  fail "no such case"
  ;;
esac
echo "ok ($case)"
