#!/usr/bin/env bash
# A user's C program built against one Windows release archive alone, as
# MinGW users and MSVC users build it, and run under Wine against the
# simulated instrument; then the package's vovidi.exe. Runs inside the Wine
# session of WINE_PREFIX (tools/wine-session.sh); where that says this machine
# runs no 32-bit program, the 32-bit archive's programs are built only.
#
#   windows_link_test.sh ARCHIVE ARCH VERSION VOVIDI_SIM WINE_PREFIX
#
# ARCH is i686 or x86_64. MSVC mode is clang-cl and lld-link: the program
# declares the few kernel32 functions it calls, so no MSVC headers or
# libraries are needed, only an import library for kernel32 made here.
set -uo pipefail
archive=$1 arch=$2 version=$3 sim=$4 prefix=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
session=$here/../../tools/wine-session.sh
port=COM7

work=$(mktemp -d)
cleanup() {
  sim_stop
  "$session" unmap "$prefix" 7
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && cmake -E tar xf "$archive") || exit 1
package=$(echo "$work"/VOVIDI01-*)

if [ "$arch" = i686 ]; then
  triple=i686-w64-mingw32 target=i686-pc-windows-msvc machine=i386
  kernel32=(GetStdHandle@4 WriteFile@20 GetCommandLineA@0 ExitProcess@4)
else
  triple=x86_64-w64-mingw32 target=x86_64-pc-windows-msvc machine=i386:x86-64
  kernel32=(GetStdHandle WriteFile GetCommandLineA ExitProcess)
fi
clang_cl=$(command -v clang-cl || command -v clang-cl-14)

# MinGW: the header and libVOVIDI01.dll.a.
check "MinGW links against lib/libVOVIDI01.dll.a" \
  "$triple-gcc" -Wall -Wextra -Werror -I"$package/include" \
  "$here/link_check.c" "$package/lib/libVOVIDI01.dll.a" -o "$work/mingw.exe"

# MSVC mode: the header and VOVIDI01.lib.
{ echo "LIBRARY kernel32.dll"; echo "EXPORTS"; printf '  %s\n' "${kernel32[@]}"; } >"$work/kernel32.def"
llvm-dlltool -m "$machine" -d "$work/kernel32.def" -k -l "$work/kernel32.lib"
check "clang-cl compiles in MSVC mode" \
  "$clang_cl" --target="$target" /nologo /W4 /WX /GS- /O1 /X -DVOVIDI_NO_CRT \
  -Xclang -ffreestanding -I"$package/include" "/Fo$work/msvc.obj" /c -- "$here/link_check.c"
check "lld-link links against lib/VOVIDI01.lib" \
  lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$work/msvc.obj" \
  "$package/lib/VOVIDI01.lib" "$work/kernel32.lib" "/out:$work/msvc.exe"

# Each program imports the undecorated names, which the DLL exports.
for program in mingw msvc; do
  imports=$("$triple-objdump" -p "$work/$program.exe" 2>/dev/null)
  check "$program.exe imports SerOpen from VOVIDI01.dll undecorated" \
    bash -c '[[ $1 == *"DLL Name: VOVIDI01.dll"* ]] && grep -qE "[0-9]+ +SerOpen$" <<<"$1" && ! grep -q "SerOpen@" <<<"$1"' _ "$imports"
done

if [ "$arch" = i686 ] && [ -n "${VOVIDI_WINE_NO_32_BIT:-}" ]; then
  skip_rest "the 32-bit programs under Wine: $VOVIDI_WINE_NO_32_BIT"
fi

# Run beside the package's DLL, as a user would put it.
cp "$package/bin/VOVIDI01.dll" "$work/"
sim_start "$sim"
"$session" map "$prefix" 7 "$device" >/dev/null
for program in mingw msvc; do
  [ -f "$work/$program.exe" ] || continue
  output=$(cd "$work" && timeout 60 wine "$work/$program.exe" "$port" 2>&1)
  status=$?
  check "$program.exe exits 0" test "$status" -eq 0
  check "$program.exe prints the identity" contains "$output" "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
  check "$program.exe reads a number" contains "$output" "reading in range"
done

vovidi=$package/bin/vovidi.exe
output=$(timeout 60 wine "$vovidi" --version 2>&1)
check "vovidi.exe --version reads the DLL's version record" contains "$output" "VOVIDI01 $version ("
check "vovidi.exe --version names its own version" contains "$output" "vovidi $version"
output=$(timeout 60 wine "$vovidi" --list 2>&1)
check "vovidi.exe --list shows the COM port mapped in dosdevices" contains "$output" "$port  $prefix/dosdevices/"
output=$(timeout 60 wine "$vovidi" --list --json 2>&1)
check "vovidi.exe --list --json shows it to scripts" contains "$output" "{\"port\": \"$port\", "
output=$(timeout 60 wine "$vovidi" --dismiss-boxes "$port" '*IDN?' 2>&1)
check "vovidi.exe talks to the instrument" contains "$output" "VOVIDI,Simulated Multimeter SIM-1"
output=$(timeout 60 wine "$vovidi" --dismiss-boxes COM97 '*IDN?' 2>&1)
check "vovidi.exe says why a port does not open" contains "$output" "vovidi: cannot open COM97: no such port"
check "vovidi.exe stops at a port that does not open" bash -c '! grep -q "Timed out\|Problem writing" <<<"$1"' _ "$output"
echo "not a port" >"$work/plain.txt"
output=$(timeout 60 wine "$vovidi" --dismiss-boxes "Z:$work/plain.txt" '*IDN?' 2>&1)
check "vovidi.exe says a plain file is not a serial port" contains "$output" "vovidi: cannot open Z:$work/plain.txt: not a serial port"
rm "$work/VOVIDI01.dll"
cp "$vovidi" "$work/alone.exe"
output=$(timeout 60 wine "$work/alone.exe" --version 2>&1)
check "vovidi.exe without its DLL says where it looked" contains "$output" "cannot load VOVIDI01.dll (looked beside vovidi in "
check "... and the system's reason" bash -c 'grep -qE "\): .+ \(error 126\)" <<<"$1"' _ "$output"
finish
