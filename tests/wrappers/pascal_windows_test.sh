#!/usr/bin/env bash
# The Pascal unit's Windows side (stdcall, the DLL by name, the environment
# through SetEnvironmentVariableA): Free Pascal's run-time units for 64-bit
# Windows built from Debian's fpc-source, the test program built with them,
# and run under Wine beside the 64-bit DLL against two simulated instruments
# mapped to COM ports. Runs inside the Wine session of WINE_PREFIX
# (tools/wine-session.sh).
#
#   pascal_windows_test.sh SOURCE_DIR VOVIDI01_DLL VOVIDI_SIM WINE_PREFIX
set -uo pipefail
top=$(cd "$1" && pwd) dll=$2 sim=$3 prefix=$4
source "$top/tests/dist/checks.sh"
session=$top/tools/wine-session.sh
rtl_source=/usr/share/fpcsrc/$(fpc -iV)/rtl
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  "$session" unmap "$prefix" 8
  "$session" unmap "$prefix" 9
  rm -rf "$work"
}
trap cleanup EXIT

# The run-time units: system first, then what buildrtl gathers (SysUtils,
# Windows and the rest).
cp -r "$rtl_source" "$work/rtl"
mkdir "$work/units"
includes=()
for folder in inc x86_64 win win/wininc objpas objpas/sysutils objpas/classes common win64; do
  includes+=("-Fi$work/rtl/$folder" "-Fu$work/rtl/$folder")
done
rtl() { (cd "$work/rtl/win64" && ppcx64 -Twin64 -n -Sg "${includes[@]}" -Fu"$work/units" -FE"$work/units" "$@") >"$work/rtl.log" 2>&1; }
check "Free Pascal's run-time units build for 64-bit Windows" bash -c \
  "$(declare -f rtl); includes=(${includes[*]}); work=$work; rtl -Us system.pp && rtl buildrtl.pp" ||
  tail -20 "$work/rtl.log"

cp "$top/wrappers/VOVIDI01.pas" "$top/tests/wrappers/instrument_test.pas" "$dll" \
  "$(dirname "$dll")/VOVIDI01sim.dll" "$work/"
check "the test program builds for 64-bit Windows" bash -c \
  'cd "$1" && ppcx64 -Twin64 -n -Sew -Fu"$1/units" -FE. instrument_test.pas >build.log 2>&1 || { cat build.log; false; }' _ "$work"
check "it imports the library from VOVIDI01.dll" bash -c \
  'x86_64-w64-mingw32-objdump -p "$1" | grep -q "DLL Name: VOVIDI01.dll"' _ "$work/instrument_test.exe"

closed_port() { # a loopback port that was just free: bound, then let go
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() { # name, COM port number; sets port to the name the program opens
  printf '*IDN?\t%s\nMEAS:VOLT?\t1.234\nWORD?\tOVERLOAD\n' "$1" >"$work/$1.tsv"
  # Unpaced: the checks reopen a port right after reading a reply up to its
  # CR, and a paced reply's LF would come in after the open's flush.
  "$sim" --no-pace --table "$work/$1.tsv" >"$work/$1.out" 2>/dev/null &
  pids+=($!)
  device=$(first_line "$work/$1.out" "${pids[-1]}") || exit 1
  port=$("$session" map "$prefix" "$2" "$device")
}
start METER 8 && meter=$port
start SUPPLY 9 && supply=$port

# The program presses OK on each of the library's boxes itself.
output=$(cd "$work" && timeout 120 wine instrument_test.exe "$meter" "$supply" 'Z:'"$work/trace.log" "$(closed_port)" 2>&1)
status=$?
echo "$output" | grep -E '^(ok|FAILED|all|[0-9]+ check)'
check "the test program passes under Wine" test "$status" -eq 0
check "the trace the first instrument asked for has its calls, on its handle" \
  grep -q "VdiOpen port=\"$meter\" mode=\"x wait=2\".* instrument=1 status=1" "$work/trace.log"
finish
