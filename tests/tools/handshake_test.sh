#!/usr/bin/env bash
# vovidi after a failed write or a reply that did not come: it says which
# line its handshake watches was off, and nothing where the lines were on
# or the handshake watches none. A pseudo-terminal has no modem lines, so
# the shim gives it the lines of a real port (for the library's looks and
# vovidi's own alike); each case but the one whose reply comes waits out a
# short wait, side by side.
#
#   handshake_test.sh VOVIDI VOVIDI_SIM MODEM_LINES_SHIM
set -uo pipefail
vovidi=$1 sim=$2 shim=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../dist/checks.sh"
work=$(mktemp -d)
sims=() runs=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

dsr_off="vovidi: DSR is off: the instrument or the cable does not drive DSR"
cts_off="vovidi: CTS is off: the instrument or the cable does not drive CTS"

# name|lines|options|commands
cases=(
  "three-wire cable||--wait 0.5|*RST *IDN?"
  "RTS/CTS mode, CTS not driven|dsr|--rtscts --wait 0.5|*RST *IDN?"
  "RTS/CTS mode, neither driven||--rtscts --wait 0.5|*RST"
  "handshake cts, neither driven||--handshake cts --wait 0.5|NO:SUCH?"
  "handshake dsr+cts, neither driven||--handshake dsr+cts --wait 0.5|*RST"
  "handshake none, neither driven, no reply||--handshake none --wait 0.5|NO:SUCH?"
  "handshake xon, neither driven, no reply||--handshake xon --wait 0.5|NO:SUCH?"
  "lines on, no reply|dsr,cts|--wait 0.5|NO:SUCH?"
  "lines on, no reply to a number|dsr,cts|--number --wait 0.5|NO:SUCH?"
  "lines on, a reply that is no number|dsr,cts|--number|*IDN?"
)
for i in "${!cases[@]}"; do
  IFS='|' read -r name lines options commands <<<"${cases[$i]}"
  "$sim" >"$work/sim$i" 2>"$work/sim-errors$i" &
  sims+=($!)
  device=$(first_line "$work/sim$i" "${sims[-1]}") || exit 1
  read -ra arguments <<<"$options"
  read -ra words <<<"$commands"
  (
    VOVIDI_TEST_LINES=$lines LD_PRELOAD=$shim "$vovidi" "${arguments[@]}" "$device" "${words[@]}"
    echo "status $?" >"$work/status$i"
  ) >"$work/out$i" 2>"$work/err$i" &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid"; done

count() { grep -c -F -x -- "$2" "$1"; }
for i in "${!cases[@]}"; do
  IFS='|' read -r name lines options commands <<<"${cases[$i]}"
  err=$work/err$i
  check "$name: exit status 1" grep -q -x "status 1" "$work/status$i"
  case $name in
  "three-wire cable")
    check "$name: one failed write, then nothing more is sent or read" bash -c \
      '[ "$(grep -c "cannot send" "$1")" -eq 1 ] && ! grep -q "no reply" "$1" && [ ! -s "$2" ]' _ "$err" "$work/out$i"
    check "$name: says DSR is off" test "$(count "$err" "$dsr_off")" -eq 1
    check "$name: CTS does not count outside RTS/CTS mode" test "$(count "$err" "$cts_off")" -eq 0
    check "$name: names the command, with the library's reason" test \
      "$(grep -c -F "vovidi: cannot send *RST: the line did not go out whole" "$err")" -eq 1
    ;;
  "RTS/CTS mode, CTS not driven")
    check "$name: says CTS is off, and only that" bash -c \
      '[ "$(grep -c -F -x -- "$2" "$1")" -eq 1 ] && ! grep -q "DSR is off" "$1"' _ "$err" "$cts_off"
    ;;
  "handshake cts, neither driven")
    check "$name: says CTS is off, and not DSR, which cts does not watch" bash -c \
      '[ "$(grep -c -F -x -- "$2" "$1")" -eq 1 ] && ! grep -q "DSR is off" "$1"' _ "$err" "$cts_off"
    ;;
  "RTS/CTS mode, neither driven" | "handshake dsr+cts, neither driven")
    check "$name: says both" bash -c \
      '[ "$(grep -c -F -x -- "$2" "$1")" -eq 1 ] && [ "$(grep -c -F -x -- "$3" "$1")" -eq 1 ]' _ "$err" "$dsr_off" "$cts_off"
    ;;
  "lines on, a reply that is no number")
    check "$name: says so, naming the command, with the library's reason" bash -c \
      '[ "$(grep -c -F -x "vovidi: the reply to *IDN? is not a number: the reply is longer than 19 bytes" "$1")" -eq 1 ] &&
       ! grep -q "timed out" "$1"' _ "$err"
    ;;
  *)
    check "$name: names the command whose reply did not come, and the time-out" test \
      "$(count "$err" "vovidi: no reply to NO:SUCH?: timed out")" -eq 1
    check "$name: no word of the lines" bash -c '! grep -q " is off: " "$1"' _ "$err"
    ;;
  esac
done
finish
