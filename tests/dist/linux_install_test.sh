#!/usr/bin/env bash
# A user's C program built against the installed Linux library, with
# pkg-config and with CMake's find_package, and run against the simulated
# instrument: once for `cmake --install` into a staging prefix, once for the
# unpacked Linux release archive. Then the installed vovidi. Last, the C
# page's example as the page shows it: its program, and its lines for the
# Linux archive run as they stand, but for the port.
#
#   linux_install_test.sh BUILD_DIR ARCHIVE VERSION DOCS_DIR
set -uo pipefail
build=$1 archive=$2 version=$3 docs=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
major=${version%%.*}

work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/staged" >/dev/null || exit 1
(cd "$work" && cmake -E tar xf "$archive") || exit 1
unpacked=$(echo "$work"/VOVIDI01-*)

try_prefix() { # label, prefix
  local label=$1 prefix=$2
  local lib=$prefix/lib
  echo "== $label"
  check "the library is libVOVIDI01.so.$version" test -f "$lib/libVOVIDI01.so.$version" -a ! -L "$lib/libVOVIDI01.so.$version"
  check "libVOVIDI01.so.$major links to it" test "$(readlink "$lib/libVOVIDI01.so.$major")" = "libVOVIDI01.so.$version"
  check "its soname is libVOVIDI01.so.$major" \
    bash -c 'readelf -d "$1" | grep -q "SONAME.*\[libVOVIDI01.so.$2\]"' _ "$lib/libVOVIDI01.so.$version" "$major"
  check "its version note says $version" \
    bash -c 'readelf -n "$1" | grep -A2 VOVIDI01 | grep -qi "$2"' _ "$lib/libVOVIDI01.so.$version" \
    "$(printf '%s' "$version" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
  check "it exports the functions of VOVIDI01.def and nothing else" \
    test "$(nm -D --defined-only "$lib/libVOVIDI01.so.$version" | awk '{print $3}' | sort | tr '\n' ' ')" = \
    "$(tail -n +3 "$(dirname "$0")/../../VOVIDI01.def" | tr -d ' ' | sort | tr '\n' ' ')"

  local pc
  pc=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --modversion VOVIDI01)
  check "pkg-config knows version $version" test "$pc" = "$version"
  # shellcheck disable=SC2046
  check "cc links with pkg-config" cc -std=c99 -Wall -Wextra -Werror "$here/link_check.c" \
    $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs VOVIDI01) \
    -Wl,-rpath,"$lib" -o "$work/pc_check"
  check "the program needs the soname" \
    bash -c 'readelf -d "$1" | grep -q "NEEDED.*\[libVOVIDI01.so.$2\]"' _ "$work/pc_check" "$major"

  cmake_link_check "$work/project" "$prefix" "$major" "$here/link_check.c"
  check "find_package refuses another major version" bash -c \
    'sed -i "s/VOVIDI01 $3 REQUIRED/VOVIDI01 $(($3 + 1)) REQUIRED/" "$1/CMakeLists.txt" &&
     ! cmake -S "$1" -B "$1/build2" -DCMAKE_PREFIX_PATH="$2" >/dev/null 2>&1' _ "$work/project" "$prefix" "$major"

  sim_start "$prefix/bin/vovidi-sim"
  for program in "$work/pc_check" "$work/project/build/cmake_check"; do
    local output
    output=$(timeout 30 "$program" "$device" 2>&1)
    check "$(basename "$program") talks to the instrument" contains "$output" \
      $'VOVIDI,Simulated Multimeter SIM-1,0001,1.0\nreading in range'
  done
  output=$("$prefix/bin/vovidi" "$device" '*IDN?' 2>&1)
  check "the installed vovidi finds the library beside it" contains "$output" "VOVIDI,Simulated Multimeter SIM-1"
  sim_stop
  output=$("$prefix/bin/vovidi" --version 2>&1)
  check "vovidi --version reads the library's version note" contains "$output" \
    "VOVIDI01 $version ($(cd "$lib" && pwd -P)/libVOVIDI01.so.$version)"
}

try_prefix "cmake --install into a staging prefix" "$work/staged"
try_prefix "the unpacked release archive" "$unpacked"

echo "== the C page's example from the Linux archive"
shown=$work/as-shown
mkdir -p "$shown"
cp "$archive" "$shown/"
# The page's first C block, and its shell block under "From the Linux archive".
awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' "$docs/c.md" >"$shown/prog.c"
awk '/^## From the Linux archive/ {part = 1} part && /^```sh$/ {on = 1; next}
     on && /^```$/ {exit} on' "$docs/c.md" >"$shown/lines.sh"
check "the page has the program and the lines" test -s "$shown/prog.c" -a -s "$shown/lines.sh"
check "the lines unpack the archive this build made" grep -q "tar xzf $(basename "$archive")\$" "$shown/lines.sh"
sim_start "$unpacked/bin/vovidi-sim"
output=$(cd "$shown" && env -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH \
  timeout 60 bash -e <(sed "s|/dev/ttyUSB0|$device|" lines.sh) 2>&1)
check "the example runs from the unpacked archive as shown" contains "$output" \
  "VOVIDI,Simulated Multimeter SIM-1,0001,1.0: "
sim_stop
finish
