#!/usr/bin/env bash
# One case of dev.sh as a newcomer meets it.
#
#   devsh_test.sh SOURCE_DIR BUILD_DIR CASE
#
# usage      no argument, or one it does not know: the usage, status 2
# view       the real script on this build tree, from another directory with a relative picture
#            name: the picture is found, only the viewer is built, nothing comes before the banner
# first-run  a copy of the script in a scratch checkout, with a stand-in cmake: what a first view
#            prints and configures, that test builds everything, that nothing is configured again,
#            and what a failed build shows
# no-sudo    a user whose sudo wants a password, with no terminal: the apt-get line, status 1
# sudo       a user whose sudo asks for nothing: apt-get through sudo, then the build
# root       root: apt-get itself
#
# Exits 0 when every check held, 1 otherwise, 77 when the case cannot run here.
set -euo pipefail

source_dir=$1
build_dir=$2
case=$3

banner="LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software"
real_cmake=$(command -v cmake)
# What the script's own nproc says, in the clean environment it runs in.
jobs=$(env -i PATH="$PATH" nproc)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lorimex-devsh.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The no-sudo cases run as another user, who must reach the scratch files.
chmod 755 "$scratch"
mkdir -p "$scratch/bin" "$scratch/elsewhere/pics"
calls=$scratch/calls
: >"$calls"
chmod 666 "$calls"

failures=0
# check WHAT COMMAND...: counts a failure, with WHAT, when the command fails.
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }
show() { printf '%s:\n%s\n' "$1" "$2" | sed 's/^/    /' >&2; }

# Stand-ins, each writing its call to $calls. dpkg-query answers from STUB_INSTALLED (yes: every
# package is installed, no: none is); sudo from STUB_SUDO (password: it wants one, which -n
# refuses; free: it asks for nothing and runs nothing).
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/bin/sh
[ "$STUB_INSTALLED" = yes ] && printf 'install ok installed'
[ "$STUB_INSTALLED" = yes ]
EOF
cat >"$scratch/bin/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$CALLS"
if [ "$STUB_SUDO" = free ]; then exit 0; fi
if [ "$1" = -n ]; then echo "sudo: a password is required" >&2; exit 1; fi
echo "sudo: a terminal is required to read the password" >&2
exit 1
EOF
cat >"$scratch/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
echo "Reading package lists... Done"
EOF
cat >"$scratch/bin/ctest" <<'EOF'
#!/bin/sh
echo "ctest in $PWD" >>"$CALLS"
EOF
# The real cmake, watched.
cat >"$scratch/bin/cmake-spy" <<EOF
#!/bin/sh
echo "cmake \$*" >>"\$CALLS"
exec "$real_cmake" "\$@"
EOF
# A cmake that configures and builds nothing but says what a real one says, keeps the options it
# was given in a cache, and leaves a viewer that prints the banner, where it runs and its arguments.
# The build has work when the viewer is missing or STUB_STALE is set; STUB_BUILD_FAILS fails it.
cat >"$scratch/bin/cmake-fake" <<'EOF'
#!/bin/bash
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
  printf '#!/bin/sh\necho "%s"\necho "in $PWD: $*"\n' \
    "LORIMEX 1.0 GIF picture viewer, by Tallow Bay Software" >"$dir/viewer/lorimex"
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
EOF
chmod 755 "$scratch"/bin/*

# The packages the script installs for building, as it lists them.
eval "$(sed -n '/^build_packages=(/,/)/p' "$source_dir/dev.sh")"
build_packages=${build_packages[*]}

# A checkout with the script, a style check and a fuzz run that only say they ran, and the
# sample's name.
fake_checkout() {
  local checkout=$scratch/checkout
  mkdir -p "$checkout/fuzz" "$checkout/samples" "$checkout/tools"
  cp "$source_dir/dev.sh" "$checkout/"
  printf '#!/bin/sh\necho fuzz >>"$CALLS"\n' >"$checkout/fuzz/run.sh"
  printf '#!/bin/sh\necho "style of $1" >>"$CALLS"\n' >"$checkout/tools/check_style.sh"
  chmod 755 "$checkout/fuzz/run.sh" "$checkout/tools/check_style.sh"
  : >"$checkout/samples/photo-320x200.gif"
  chmod -R a+rwX "$checkout"
  ln -sf cmake-fake "$scratch/bin/cmake"
  echo "$checkout"
}

# run_devsh SCRIPT ARGS...: runs it from $scratch/elsewhere in a clean environment with the
# stand-ins first on PATH, as $as_user when set, without a controlling terminal. Sets status, out,
# err; $calls holds what it called. Extra environment comes from $extra_env.
as_user=()
extra_env=()
input=
run_devsh() {
  : >"$calls"
  set +e
  printf '%s' "$input" | (cd "$scratch/elsewhere" &&
    "${as_user[@]}" setsid -w env -i PATH="$scratch/bin:/usr/local/bin:/usr/bin:/bin" \
      HOME="$scratch" LANG=C.UTF-8 CALLS="$calls" "${extra_env[@]}" \
      "$@" >"$scratch/out" 2>"$scratch/err")
  status=$?
  set -e
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  called=$(cat "$calls")
}

# The lines of standard error, and of standard output before the banner.
count_lines() { if [ -z "$1" ]; then echo 0; else wc -l <<<"$1"; fi; }

command -v setsid >/dev/null || { echo "setsid is missing" >&2; exit 77; }

case $case in
  usage)
    for args in "" "nonsense"; do
      run_devsh "$source_dir/dev.sh" $args
      check "'$args': status 2, not $status" test "$status" -eq 2
      check "'$args': the usage names view" contains "$out$err" "./dev.sh view [FILE]"
      check "'$args': the usage names test" contains "$out$err" "./dev.sh test"
      check "'$args': no shell options in the usage" lacks "$err$out" "set -e"
    done
    ;;

  view)
    [ -x "$build_dir/viewer/lorimex" ] || { echo "the viewer is not built" >&2; exit 77; }
    ln -sf cmake-spy "$scratch/bin/cmake"
    cp "$source_dir/samples/photo-320x200.gif" "$scratch/elsewhere/pics/my.gif"
    extra_env=(STUB_INSTALLED=yes LORIMEX_BUILD_DIR="$build_dir" LORIMEX_DISPLAY=none
               LORIMEX_SNAPSHOT="$scratch/shot.png")
    input=$'0\n\n'
    run_devsh "$source_dir/dev.sh" view pics/my.gif
    check "status 0, not $status" test "$status" -eq 0
    check "the banner comes first" test "$(head -n 1 <<<"$out")" = "$banner"
    check "nothing on standard error" test -z "$err"
    check "the picture was found" lacks "$out" "Could not find"
    check "the picture was shown" test -s "$scratch/shot.png"
    check "one build, of the viewer alone" test "$called" = \
      "cmake --build $build_dir -j $jobs --target lorimex"
    ;;

  first-run)
    checkout=$(fake_checkout)
    extra_env=(STUB_INSTALLED=yes)

    run_devsh "$checkout/dev.sh" view pics/my.gif
    check "first view: status 0, not $status" test "$status" -eq 0
    check "first view: the viewer runs where it was called, with the name as given" \
      test "$out" = "$banner"$'\n'"in $scratch/elsewhere: pics/my.gif"
    check "first view: one line before the banner" test "$(count_lines "$err")" -eq 1
    check "first view: the line says it configures and builds" \
      contains "$err" "== configuring $checkout/build and building lorimex"
    check "first view: the line names the log" contains "$err" "$checkout/build/dev.log"
    check "first view: no build output on the terminal" lacks "$out$err" "Configuring done"
    check "first view: the build output is in the log" \
      grep -q "Linking CXX executable viewer/lorimex" "$checkout/build/dev.log"
    check "first view: configured once, then the viewer built alone" test "$called" = \
      "cmake -S $checkout -B $checkout/build -G Ninja"$'\n'"cmake --build $checkout/build -j $jobs --target lorimex"

    run_devsh "$checkout/dev.sh" view
    check "second view: the sample" test "$out" = \
      "$banner"$'\n'"in $scratch/elsewhere: $checkout/samples/photo-320x200.gif"
    check "second view: nothing before the banner" test -z "$err"
    check "second view: not configured again" lacks "$called" "-S"

    extra_env=(STUB_INSTALLED=yes STUB_STALE=1)
    run_devsh "$checkout/dev.sh" view
    check "stale view: one line before the banner" test "$(count_lines "$err")" -eq 1
    check "stale view: it names the build and its steps" \
      contains "$err" "== building lorimex (3 steps"

    extra_env=(STUB_INSTALLED=yes)
    run_devsh "$checkout/dev.sh" test
    check "test: status 0, not $status" test "$status" -eq 0
    check "test: the benchmark is switched on" contains "$called" \
      "cmake -S $checkout -B $checkout/build -DLORIMEX_BENCH=ON"
    check "test: everything is built" grep -qx "cmake --build $checkout/build -j $jobs" \
      <<<"$called"
    check "test: the sanitizer tree is configured" contains "$called" \
      "cmake -S $checkout -B $checkout/build-asan -G Ninja -DLORIMEX_SANITIZE=ON"
    check "test: all of it is built" grep -qx "cmake --build $checkout/build-asan -j $jobs" \
      <<<"$called"
    check "test: the suite, the style, the sanitizer suite and the fuzz run, in order" test \
      "$(grep -v '^cmake' <<<"$called")" = \
      "ctest in $checkout/build"$'\n'"style of $checkout/build"$'\n'"ctest in $checkout/build-asan"$'\n'"fuzz"
    check "test: the fuzz run is announced with its length" \
      contains "$err" "== the bounded fuzz run"
    check "test: no build output on the terminal" lacks "$err" "Configuring done"

    run_devsh "$checkout/dev.sh" test
    check "second test: nothing configured again" lacks "$called" "-S"
    run_devsh "$checkout/dev.sh" view
    check "view after test: nothing configured again" lacks "$called" "-S"
    check "view after test: still the viewer alone" test "$called" = \
      "cmake --build $checkout/build -j $jobs --target lorimex"

    extra_env=(STUB_INSTALLED=yes STUB_STALE=1 STUB_BUILD_FAILS=1)
    run_devsh "$checkout/dev.sh" view
    check "failed build: status 1, not $status" test "$status" -eq 1
    check "failed build: the viewer does not run" lacks "$out" "$banner"
    check "failed build: it says where the log is" \
      contains "$err" "building lorimex failed; the log is $checkout/build/dev.log"
    check "failed build: it shows the end of the log" contains "$err" "the compiler broke here"
    ;;

  no-sudo | sudo)
    if [ "$(id -u)" -eq 0 ]; then
      command -v setpriv >/dev/null || { echo "setpriv is missing" >&2; exit 77; }
      as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    checkout=$(fake_checkout)
    if [ "$case" = no-sudo ]; then
      extra_env=(STUB_INSTALLED=no STUB_SUDO=password)
      run_devsh "$checkout/dev.sh" view
      check "status 1, not $status" test "$status" -eq 1
      check "it says what is needed" contains "$err" \
        "LORIMEX needs these Debian packages; as root, run:"
      check "it prints the whole apt-get line" contains "$err" \
        "  apt-get update && apt-get install -y --no-install-recommends cmake g++ ninja-build"
      check "sudo's own complaint stays hidden" lacks "$err" "sudo:"
      check "sudo was only asked whether it needs a password" test "$called" = "sudo -n true"
      check "nothing was built" lacks "$out$err" "configuring"
    else
      extra_env=(STUB_INSTALLED=no STUB_SUDO=free)
      run_devsh "$checkout/dev.sh" view
      check "status 0, not $status" test "$status" -eq 0
      check "apt-get through sudo" test "$(grep -v '^cmake' <<<"$called")" = \
        "sudo -n true"$'\n'"sudo apt-get update"$'\n'"sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $build_packages"
      check "two lines before the banner" test "$(count_lines "$err")" -eq 2
      check "the first says what is installed" \
        contains "$(head -n 1 <<<"$err")" "== installing $(wc -w <<<"$build_packages") Debian packages"
      check "then the viewer" test "$(head -n 1 <<<"$out")" = "$banner"
    fi
    ;;

  root)
    [ "$(id -u)" -eq 0 ] || { echo "not root" >&2; exit 77; }
    checkout=$(fake_checkout)
    extra_env=(STUB_INSTALLED=no STUB_SUDO=password)
    run_devsh "$checkout/dev.sh" view
    check "status 0, not $status" test "$status" -eq 0
    check "apt-get itself, sudo never" test "$(grep -v '^cmake' <<<"$called")" = \
      "apt-get update"$'\n'"apt-get install -y --no-install-recommends $build_packages"
    check "apt-get's output is in the log" grep -q "Reading package lists" \
      "$checkout/build/dev.log"
    check "apt-get's output is not on the terminal" lacks "$out$err" "Reading package lists"
    ;;

  *)
    echo "no case $case" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  show "standard output" "$out"
  show "standard error" "$err"
  show "calls" "$called"
  exit 1
fi
