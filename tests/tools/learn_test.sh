#!/usr/bin/env bash
# vovidi-sim --learn as a user runs it: a session with vovidi-sim recorded
# with vovidi --trace, the device file learned from the trace, and the same
# session against sim: with that file giving the same replies, readings in
# turn and a query that timed out included; and the traces it refuses.
#
#   learn_test.sh VOVIDI VOVIDI_SIM TOP
set -uo pipefail
vovidi=$1 sim=$2 top=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../dist/checks.sh"
work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Readings that differ, a setter the meter refuses (3 V is no range of it)
# and one it takes, a query it does not know (no reply within the wait),
# and the error queue.
session=('*IDN?' 'MEAS:VOLT?' 'MEAS:VOLT?' 'MEAS:VOLT?' 'VOLT:RANGE?'
  'VOLT:RANGE 3' 'VOLT:RANGE?' 'VOLT:RANGE 100' 'VOLT:RANGE?' 'FETCH?'
  'SYST:ERR?' 'MEAS:VOLT?')
talk() { # port; sets replies and status
  replies=$("$vovidi" --boxes off --wait 2 "$@" "${session[@]}" 2>/dev/null)
  status=$?
}

sim_start "$sim"
talk --trace "$work/trace.log" "$device"
recorded=$replies recordedStatus=$status
sim_stop
check "the recorded session got its replies" contains "$recorded" \
  "VOVIDI,Simulated Multimeter SIM-1"

(cd "$work" && "$sim" --learn trace.log --device meter >meter.yaml 2>learn.err)
learned=$?
check "--learn learns from the trace and exits 0" test "$learned" -eq 0
check "... with nothing passed over" test ! -s "$work/learn.err"
check "... naming the device" contains "$(cat "$work/meter.yaml")" "  meter:"
check "... the file's comment naming the trace" contains \
  "$(head -1 "$work/meter.yaml")" "# Learned by vovidi-sim --learn from trace.log,"

(cd "$work" && talk sim:meter.yaml)
check "sim:meter.yaml gives the session's replies, each in its place" \
  test "$replies" = "$recorded"
check "... the query that timed out times out again" \
  test "$status" -eq "$recordedStatus" -a "$status" -eq 1
[ "$replies" = "$recorded" ] ||
  diff <(echo "$recorded") <(echo "$replies")

# vovidi-sim serves the learned file on a terminal as well.
"$sim" "$work/meter.yaml" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
device=$(first_line "$work/sim.out" "$sim_pid") || exit 1
talk "$device"
check "vovidi-sim meter.yaml gives the same replies" test "$replies" = "$recorded"
sim_stop

# Two instruments of one Python process, through the handle interface: the
# trace's lines name each one's handle, and each port becomes a device.
two_instruments() { # meter's port, source's port, [trace]
  PYTHONPATH="$top/wrappers/python" \
    VOVIDI01_LIBRARY="$(dirname "$vovidi")/libVOVIDI01.so.1" python3 -c '
import sys, vovidi
meter_port, source_port, trace = (sys.argv[1:] + [None])[:3]
with vovidi.Instrument(meter_port, trace=trace) as meter, \
        vovidi.Instrument(source_port) as source:
    for instrument, command in [(meter, "*IDN?"), (source, "*IDN?"),
                                (source, "FREQ 250"), (meter, "MEAS:VOLT?"),
                                (source, "FREQ?"), (source, "MEAS:POW?"),
                                (meter, "MEAS:VOLT?"), (source, "MEAS:POW?")]:
        print(instrument.query(command))
' "$@"
}
"$sim" >"$work/sim.out" &
sim_pid=$!
device=$(first_line "$work/sim.out" "$sim_pid") || exit 1
recorded=$(two_instruments "$device" "sim:$top/examples/bench.yaml#ASRL1::INSTR" \
  "$work/two.log")
sim_stop
"$sim" --learn "$work/two.log" --device meter >"$work/two.yaml" 2>"$work/two.err"
check "two instruments: learned with nothing passed over" test ! -s "$work/two.err"
check "... each port a device, in the order they were opened" contains \
  "$(cat "$work/two.yaml")" "ASRL1::INSTR:
    device: meter
  ASRL2::INSTR:
    device: meter-2"
replayed=$(two_instruments "sim:$work/two.yaml#ASRL1::INSTR" "sim:$work/two.yaml#ASRL2::INSTR")
check "... which give the session's replies again" test "$replayed" = "$recorded"
check "... replies there were" test "$(echo "$recorded" | wc -l)" -eq 8

refused() { # description, expected line, arguments
  local what=$1 expected=$2
  shift 2
  local out err status
  out=$("$sim" "$@" 2>"$work/refused.err")
  status=$?
  err=$(cat "$work/refused.err")
  check "$what: exits non-zero with one line" bash -c \
    '[ "$1" -ne 0 ] && [ -z "$2" ] && [ "$(printf "%s\n" "$3" | wc -l)" -eq 1 ]' \
    _ "$status" "$out" "$err"
  check "$what: says why" contains "$err" "$expected"
}
printf '' >"$work/empty.log"
grep -v -e SerPut -e VdiPut "$work/trace.log" >"$work/no-commands.log"
refused "an empty file" \
  "vovidi-sim: cannot learn from $work/empty.log: not a trace of the library: it is empty" \
  --learn "$work/empty.log"
refused "a device file" \
  "vovidi-sim: cannot learn from $work/meter.yaml: not a trace of the library: line 1 is no line of one" \
  --learn "$work/meter.yaml"
refused "a trace with no command" "no exchanges: the trace holds no command sent to a port" \
  --learn "$work/no-commands.log"
refused "a file that is not there" "vovidi-sim: cannot read $work/absent.log: No such file or directory" \
  --learn "$work/absent.log"

# The trace's first line cut, as a copy of a file's end has it.
tail -c +30 "$work/trace.log" >"$work/cut.log"
"$sim" --learn "$work/cut.log" >"$work/cut.yaml" 2>"$work/cut.err"
check "a line cut short is passed over with a note" test "$(cat "$work/cut.err")" = \
  "vovidi-sim: $work/cut.log:1: a line cut short, passed over"
check "... and the rest learned" cmp -s <(grep -v '^#' "$work/cut.yaml") \
  <(grep -v '^#' "$work/meter.yaml" | sed 's/^  meter:/  instrument:/; s/device: meter/device: instrument/')

finish
