#!/usr/bin/env bash
# The release archives hold what a user needs and nothing else (no test or
# benchmark programs), each Windows binary is built for its archive's
# machine, and SHA256SUMS matches them.
#
#   archive_contents_test.sh DIST_DIR VERSION SOURCE_DIR
set -uo pipefail
dist=$(cd "$1" && pwd) version=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

common_files="CHANGELOG.md LICENSE python/README.md python/VERSION
  python/pyproject.toml python/setup.py python/vovidi/__init__.py
  python/vovidi/py.typed python/vovidi/_ctrl_c.py
  python/pyvisa_vovidi/__init__.py python/pyvisa_vovidi/highlevel.py
  python/pyvisa_vovidi/names.py python/pyvisa_vovidi/session.py"
# The manual: every file of the source's docs/ (pages and pictures), as it is.
pages=$(cd "$source" && ls docs/*)
# The simulator's example device files, every one of the source's.
examples=$(cd "$source" && ls examples/*)
win64_files="README.md VOVIDI01.bas VOVIDI01.cs VOVIDI01.pas $pages $examples bin/VOVIDI01.dll
  bin/VOVIDI01sim.dll bin/vovidi.exe
  include/VOVIDI01.h include/VOVIDI01_instruments.h lib/VOVIDI01.def lib/VOVIDI01.lib lib/libVOVIDI01.dll.a
  $common_files"
win32_files="$win64_files lib/VOVIDI01-stdcall.def"
linux_files="README.md bin/vovidi bin/vovidi-sim include/VOVIDI01.h
  include/VOVIDI01_instruments.h
  lib/libVOVIDI01.so lib/libVOVIDI01.so.1 lib/libVOVIDI01.so.$version
  lib/libVOVIDI01sim.so.1 lib/libVOVIDI01sim.so.$version
  lib/pkgconfig/VOVIDI01.pc lib/cmake/VOVIDI01/VOVIDI01Config.cmake
  lib/cmake/VOVIDI01/VOVIDI01ConfigVersion.cmake
  lib/cmake/VOVIDI01/VOVIDI01Targets.cmake
  lib/cmake/VOVIDI01/VOVIDI01Targets-relwithdebinfo.cmake
  share/doc/VOVIDI01/README.md share/doc/VOVIDI01/LICENSE
  share/doc/VOVIDI01/CHANGELOG.md $(sed 's|^|share/doc/VOVIDI01/|' <<<"$pages")
  $(sed 's|^|share/doc/VOVIDI01/|' <<<"$examples")
  share/man/man1/vovidi.1
  share/man/man1/vovidi-sim.1 share/man/man3/VOVIDI01.3
  share/VOVIDI01/VOVIDI01.cs share/VOVIDI01/VOVIDI01.pas
  python/README.md python/VERSION
  python/pyproject.toml python/setup.py python/vovidi/__init__.py
  python/vovidi/py.typed python/vovidi/_ctrl_c.py
  python/pyvisa_vovidi/__init__.py python/pyvisa_vovidi/highlevel.py
  python/pyvisa_vovidi/names.py python/pyvisa_vovidi/session.py"

# archive name, its files, the object format of its Windows binaries, where
# it has the manual and the examples
while read -r name files format manual examples_dir; do
  archive=$dist/VOVIDI01-$version-$name
  mkdir -p "$work/$name"
  check "$name: the archive unpacks" bash -c 'cd "$1" && cmake -E tar xf "$2"' _ "$work/$name" "$archive"
  top=$work/$name/VOVIDI01-$version-${name%.*}
  top=${top%.tar}
  expected=$(printf '%s\n' ${!files} | sort)
  actual=$(cd "$top" 2>/dev/null && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  check "$name: holds exactly the user's files" bash -c 'diff <(echo "$1") <(echo "$2")' _ "$expected" "$actual"
  check "$name: the manual is the source's" diff -r "$source/docs" "$top/$manual"
  check "$name: the examples are the source's" diff -r "$source/examples" "$top/$examples_dir"
  if [ "$name" = "linux-$(uname -m).tar.gz" ]; then
    for example in "$top/$examples_dir"/*.yaml; do
      check "$name: its vovidi opens sim:$(basename "$example")" bash -c \
        'timeout 30 "$1/bin/vovidi" "sim:$2" "*IDN?" | grep -q "^[A-Z]*,.*,.*,"' _ "$top" "$example"
    done
  fi
  if [ "$format" != - ]; then
    for binary in bin/VOVIDI01.dll bin/VOVIDI01sim.dll bin/vovidi.exe; do
      check "$name: $binary is $format" bash -c 'objdump -f "$1" 2>/dev/null | grep -q "file format $2"' _ "$top/$binary" "$format"
    done
  fi
done <<LIST
win32.zip win32_files pei-i386 docs examples
win64.zip win64_files pei-x86-64 docs examples
linux-x86_64.tar.gz linux_files - share/doc/VOVIDI01/docs share/doc/VOVIDI01/examples
linux-aarch64.tar.gz linux_files - share/doc/VOVIDI01/docs share/doc/VOVIDI01/examples
linux-armv7l.tar.gz linux_files - share/doc/VOVIDI01/docs share/doc/VOVIDI01/examples
LIST

released=$(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS ! -name '.*' | sed 's|^\./||' | sort)
check "SHA256SUMS lists every file of the release" bash -c 'diff <(echo "$1") <(awk "{print \$2}" "$2" | sort)' _ "$released" "$dist/SHA256SUMS"
check "... the five archives among them" test "$(grep -cE 'VOVIDI01-.*\.(zip|tar\.gz)$' "$dist/SHA256SUMS")" -eq 5
check "SHA256SUMS matches them" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$dist"
finish
