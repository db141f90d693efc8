#!/usr/bin/env bash
# A typed wrapper (C# through Mono, Pascal through Free Pascal) against two
# simulated instruments on pseudo-terminals, a meter and a supply open at
# once, through the Linux library: its own test program, then the manual's
# two-instrument example built and run as its page says.
#
#   wrapper_test.sh csharp|pascal SOURCE_DIR LIBRARY_DIR VOVIDI_SIM
set -uo pipefail
language=$1 top=$(cd "$2" && pwd) library_dir=$(cd "$3" && pwd) sim=$(realpath "$4")
source "$top/tests/dist/checks.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

closed_port() { # a loopback port that was just free: bound, then let go
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() { # name; sets device to the terminal of a simulator answering as name
  # SILENT? gets no reply.
  printf '*IDN?\t%s\nMEAS:VOLT?\t1.234\nWORD?\tOVERLOAD\n' "$1" >"$work/$1.tsv"
  # Unpaced: the checks reopen a port right after reading a reply up to its
  # CR, and a paced reply's LF would come in after the open's flush.
  # Its standard error names each command it does not know: which of the
  # two a command reached.
  "$sim" --no-pace --table "$work/$1.tsv" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  device=$(first_line "$work/$1.out" "${pids[-1]}") || exit 1
}
start METER && meter=$device
start SUPPLY && supply=$device

# The manual's example for language, as the file its build command names.
example() { # page, fence language, file
  awk -v fence='```'"$2" '$0 == fence {inside = 1; next}
    inside && $0 == "```" {exit} inside {print}' "$top/docs/$1" >"$work/$3"
  check "docs/$1 has the $2 example" test -s "$work/$3"
}

export LD_LIBRARY_PATH=$library_dir
cd "$work" || exit 1
case $language in
csharp)
  cp "$top/wrappers/VOVIDI01.cs" .
  check "the test program builds" mcs -langversion:5 -warnaserror -out:instrument_test.exe \
    "$top/tests/wrappers/instrument_test.cs" VOVIDI01.cs
  run_test=(mono instrument_test.exe)
  example dotnet.md csharp Example.cs
  build_example=(mcs -out:Example.exe Example.cs VOVIDI01.cs)
  run_example=(mono Example.exe)
  ;;
pascal)
  cp "$top/wrappers/VOVIDI01.pas" .
  check "the test program builds" fpc -Sew -FE. -Fl"$library_dir" \
    -oinstrument_test "$top/tests/wrappers/instrument_test.pas"
  run_test=(./instrument_test)
  example pascal.md pascal example.pas
  build_example=(fpc -Fl"$library_dir" example.pas)
  run_example=(./example)
  ;;
esac

output=$("${run_test[@]}" "$meter" "$supply" "$work/trace.log" "$(closed_port)" 2>&1)
status=$?
echo "$output"
check "the test program passes" test "$status" -eq 0
# Set for the process by the wrapper, as the library reads it: from the
# process's own environment, at its first call.
check "the trace the first instrument asked for has its calls, on its handle" bash -c \
  'grep -q "VdiOpen port=\"$2\" mode=\"x wait=[12]\".* instrument=1 status=1" "$1" &&
   grep -q "instrument=1 VdiPut text=\"\*IDN?\"" "$1"' _ "$work/trace.log" "$meter"
check "the instrument opened at 115200 gave VdiOpen its mode string" \
  grep -q "VdiOpen port=\"$meter\" mode=\"x baud=115200 frame=8N2 handshake=none wait=2.5 eol=lf\"" "$work/trace.log"

# As a user builds it: the library found where the system finds libraries.
output=$("${build_example[@]}" 2>&1)
check "the manual's example builds" test $? -eq 0 || echo "$output"
: >"$work/SUPPLY.err"
: >"$work/METER.err"
output=$("${run_example[@]}" "$supply" "$meter" 2>&1)
check "the manual's example prints both identities and the meter's reading" \
  test "$output" = $'SUPPLY\nMETER\n1.234 V' || echo "$output"
check "the manual's example sets the supply, not the meter" bash -c \
  'grep -q "VOLT 5.000" "$1/SUPPLY.err" && ! grep -q "VOLT" "$1/METER.err"' _ "$work"
if [ "$language" = csharp ]; then
  output=$(env -u LD_LIBRARY_PATH "${run_example[@]}" "$supply" "$meter" 2>&1)
  check "without the library, the example says where it looked" bash -c \
    '[[ $1 == "cannot load the VOVIDI01 library (looked where the system finds libraries"* ]]' _ "$output" ||
    echo "$output"
fi
finish
