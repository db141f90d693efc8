#!/usr/bin/env bash
# Installs what building and testing all three libraries needs on Debian:
# the two MinGW-w64 cross compilers, Wine (32- and 64-bit) and Xvfb; for the
# release packages' tests also clang-cl and lld-link (MSVC-mode links),
# pkg-config, Python's venv, pip, setuptools and wheel (offline installs),
# build (the wheels), dpkg-dev and lintian (the Debian packages), man and
# groff (the manual pages' test); PyVISA with pyvisa-py and pyserial (an outside client
# of the simulated instrument);
# QEMU with a static busybox for the guests that try the real kernel
# drivers (their kernel is fetched from the archive by
# tests/qemu/prepare-guest.sh); and the arm64 and armhf cross compilers
# with qemu-user, which runs their programs here; and ser2net, the device
# server the network ports are tested against.
# And the source of yaml-cpp, which every build links in statically (the
# simulated instrument reads its device files with it), from Debian's
# source package into build/deps/yaml-cpp.
# Checks first, so a machine that has everything goes straight on.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yaml_cpp=$top/build/deps/yaml-cpp

# With --bench, also the benchmark's peers: pyserial, Boost.Asio, its
# counters of system calls: perf (tracepoints), strace where perf cannot,
# and valgrind, whose callgrind counts instructions per byte.
bench_packages=()
if [ "${1:-}" = --bench ]; then
  bench_packages=(python3-serial libboost-dev linux-perf strace valgrind)
fi

packages=("${bench_packages[@]}" cmake make g++ libgtest-dev clang libclang-rt-14-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
          wine wine32:i386 wine64 xvfb xauth locales python3
          lld llvm pkg-config python3-venv python3-pip python3-setuptools
          python3-wheel-whl python3-build dpkg-dev lintian man-db groff-base
          bsdextrautils qemu-system-x86 busybox-static
          mono-mcs mono-runtime fp-compiler fpc-source
          g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
          python3-pyvisa-py python3-serial ser2net iproute2)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
i386=yes
dpkg --print-foreign-architectures | grep -qx i386 || i386=no

# The number tests need a locale whose decimal point is a comma.
comma_locale=yes
locale -a 2>/dev/null | grep -qix 'de_DE.utf8' || comma_locale=no

# apt-get source needs a deb-src entry beside the deb ones.
deb_src=yes
grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d || deb_src=no

fetch_yaml_cpp() {
  [ -f "$yaml_cpp/CMakeLists.txt" ] && return 0
  local scratch
  scratch=$(mktemp -d)
  (cd "$scratch" && apt-get source -qq yaml-cpp >/dev/null 2>&1)
  mkdir -p "$(dirname "$yaml_cpp")"
  rm -rf "$yaml_cpp"
  mv "$scratch"/yaml-cpp-*/ "$yaml_cpp"
  rm -rf "$scratch"
}

if [ ${#missing[@]} -eq 0 ] && [ "$i386" = yes ] && [ "$comma_locale" = yes ] &&
   { [ -f "$yaml_cpp/CMakeLists.txt" ] || [ "$deb_src" = yes ]; }; then
  fetch_yaml_cpp
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "Missing packages: ${missing[*]}" >&2
  [ "$deb_src" = yes ] || echo "No deb-src entry for apt-get source yaml-cpp: add one (see this script) and run apt-get update" >&2
  echo "Run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
  [ "$comma_locale" = yes ] || echo "and: sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && locale-gen" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$i386" = no ]; then
  dpkg --add-architecture i386
fi
if [ "$deb_src" = no ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat >/etc/apt/sources.list.d/debian-src.sources <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
if [ ${#missing[@]} -gt 0 ] || [ "$deb_src" = no ]; then
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
fetch_yaml_cpp
if [ "$comma_locale" = no ]; then
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
