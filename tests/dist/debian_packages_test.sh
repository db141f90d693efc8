#!/usr/bin/env bash
# The Debian packages of make dist as a Debian user gets them: lintian finds
# no error in them; installed with dpkg into a scratch root (a dpkg database
# of its own, which knows of the system's packages they depend on), a C
# program builds against them with pkg-config and with find_package and
# talks to the simulated instrument, and the installed vovidi runs; purged
# again, they leave nothing behind. The machine's own dpkg database and
# file system are not touched.
#
#   debian_packages_test.sh DIST_DIR VERSION SOURCE_DIR DEBIAN_VERSION
# (the library's version, and the packages': it with the release's revision)
set -uo pipefail
dist=$(cd "$1" && pwd) version=$2 source=$3 debian_version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
major=${version%%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libvovidi01-1 libvovidi01-dev vovidi)
debs=()
for package in "${packages[@]}"; do
  debs+=("$dist/${package}_${debian_version}_$arch.deb")
done

work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT

for deb in "${debs[@]}"; do
  check "$(basename "$deb") is there" test -f "$deb"
done

# lintian: errors fail the test; what else it says is shown.
lintian --tag-display-limit 0 --info "${debs[@]}" >"$work/lintian" 2>&1
grep -v 'root privileges' "$work/lintian"
check "lintian finds no error" bash -c '! grep -q "^E: " "$1"' _ "$work/lintian"
check "lintian gives no warning" bash -c '! grep -q "^W: " "$1"' _ "$work/lintian"

field() { dpkg-deb --field "$1" "$2"; }
for deb in "${debs[@]}"; do
  check "$(basename "$deb") is version $debian_version" test "$(field "$deb" Version)" = "$debian_version"
done
# The first release's packages were the library's version alone.
check "dpkg orders $debian_version after $version" dpkg --compare-versions "$debian_version" gt "$version"
check "the library's Depends come from dpkg-shlibdeps, with no C++ runtime" \
  bash -c '[[ $1 == *"libc6 (>= "* && $1 != *"libstdc++"* && $1 != *"libgcc"* ]]' _ "$(field "${debs[0]}" Depends)"
check "the library ships its shlibs and symbols files" bash -c \
  'dpkg-deb --ctrl-tarfile "$1" | tar t | grep -qx ./shlibs && dpkg-deb --ctrl-tarfile "$1" | tar t | grep -qx ./symbols' _ "${debs[0]}"
check "vovidi depends on the library it loads by name" contains "$(field "${debs[2]}" Depends)" \
  "libvovidi01-1 (= $debian_version)"

# The cross-built packages (arm64, armhf) cannot be installed here: lintian,
# their machine, and Depends naming the C library they were built for.
for cross in arm64 armhf; do
  [ "$cross" != "$arch" ] || continue
  others=()
  for package in "${packages[@]}"; do
    others+=("$dist/${package}_${debian_version}_$cross.deb")
  done
  check "$cross: the three are there" test -f "${others[0]}" -a -f "${others[1]}" -a -f "${others[2]}"
  lintian --tag-display-limit 0 --info "${others[@]}" >"$work/lintian-$cross" 2>&1
  grep -v 'root privileges' "$work/lintian-$cross"
  check "$cross: lintian finds no error and gives no warning" \
    bash -c '! grep -q "^[EW]: " "$1"' _ "$work/lintian-$cross"
  for deb in "${others[@]}"; do
    check "$cross: $(basename "$deb") is for $cross" test "$(field "$deb" Architecture)" = "$cross"
  done
  check "$cross: the library depends on glibc 2.17 at most, no C++ runtime" \
    bash -c '[[ $1 =~ ^libc6\ \(\>=\ 2\.([0-9]|1[0-7])\)$ ]]' _ "$(field "${others[0]}" Depends)"
done

# The scratch root: a dpkg database that knows the packages these depend on.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/available"
needs=$(for deb in "${debs[@]}"; do field "$deb" Depends; done | tr ',' '\n' |
  sed 's/^ *//; s/[ (].*//' | grep -v '^libvovidi01\|^$' | sort -u)
# shellcheck disable=SC2086
dpkg-query --status $(for p in $needs; do echo "$p:$arch"; done) >"$root/var/lib/dpkg/status" 2>/dev/null ||
  dpkg-query --status $needs >"$root/var/lib/dpkg/status"
dpkg_root() {
  local force=()
  [ "$(id -u)" -eq 0 ] || force=(--force-not-root)
  dpkg --root="$root" "${force[@]}" "$@"
}
check "dpkg installs the three into the scratch root" bash -c \
  "$(declare -f dpkg_root); root=\$1; shift; dpkg_root -i \"\$@\" >\"\$root.log\" 2>&1 || { cat \"\$root.log\"; false; }" \
  _ "$root" "${debs[@]}"
for package in "${packages[@]}"; do
  check "$package is installed there" bash -c \
    'dpkg-query --admindir="$1/var/lib/dpkg" -W -f="\${Status}" "$2" | grep -q "install ok installed"' _ "$root" "$package"
done

usr=$root/usr
lib=$usr/lib/$multiarch
check "the library lies in the multiarch folder with its soname link" bash -c \
  '[ -f "$1/libVOVIDI01.so.$2" ] && [ "$(readlink "$1/libVOVIDI01.so.$3")" = "libVOVIDI01.so.$2" ]' _ "$lib" "$version" "$major"
for wrapper in VOVIDI01.cs VOVIDI01.pas; do
  check "the -dev package carries $wrapper" bash -c \
    'dpkg-query --admindir="$1/var/lib/dpkg" -L libvovidi01-dev | grep -qx "/usr/share/VOVIDI01/$2" && [ -s "$1/usr/share/VOVIDI01/$2" ]' _ "$root" "$wrapper"
done
for page in man1/vovidi.1 man1/vovidi-sim.1 man3/VOVIDI01.3; do
  check "$page is there and renders" bash -c \
    'MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q "^NAME"' _ "$usr/share/man/$page.gz"
done

check "the manual lies with the development files, as in the source" \
  diff -r "$source/docs" "$usr/share/doc/libvovidi01-dev/docs"
check "the simulator's examples lie with vovidi-sim, as in the source" \
  diff -r "$source/examples" "$usr/share/doc/vovidi/examples"

# shellcheck disable=SC2046
check "cc links with pkg-config" cc -std=c99 -Wall -Wextra -Werror "$here/link_check.c" \
  $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs VOVIDI01) -o "$work/pc_check"
cmake_link_check "$work/project" "$usr" "$major" "$here/link_check.c"

# The scratch root's library folder stands for the system's, which the
# dynamic loader searches by itself.
export LD_LIBRARY_PATH=$lib
sim_start "$usr/bin/vovidi-sim"
for program in "$work/pc_check" "$work/project/build/cmake_check"; do
  output=$(timeout 30 "$program" "$device" 2>&1)
  check "$(basename "$program") talks to the instrument" contains "$output" \
    $'VOVIDI,Simulated Multimeter SIM-1,0001,1.0\nreading in range'
done
output=$(timeout 30 "$usr/bin/vovidi" "$device" '*IDN?' 2>&1)
check "the installed vovidi talks to the instrument" contains "$output" "VOVIDI,Simulated Multimeter SIM-1"
output=$(timeout 30 "$usr/bin/vovidi" "sim:$usr/share/doc/vovidi/examples/power-supply.yaml" '*IDN?' 2>&1)
check "the installed vovidi opens an installed example" contains "$output" "VOVIDI,Example Power Supply PSU-1"
sim_stop
output=$("$usr/bin/vovidi" --version 2>&1)
check "vovidi --version" contains "$output" "vovidi $version"$'\n'"VOVIDI01 $version ($lib/libVOVIDI01.so.$version)"
unset LD_LIBRARY_PATH

check "dpkg purges the three" bash -c \
  "$(declare -f dpkg_root); root=\$1; shift; dpkg_root --purge \"\$@\" >\"\$root.log\" 2>&1 || { cat \"\$root.log\"; false; }" \
  _ "$root" vovidi libvovidi01-dev libvovidi01-1
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
check "nothing is left but dpkg's own database" test -z "$left"
[ -z "$left" ] || echo "$left"
check "the database forgot them" bash -c \
  '! grep -q "^Package: \(libvovidi01\|vovidi$\)" "$1/var/lib/dpkg/status"' _ "$root"
finish
