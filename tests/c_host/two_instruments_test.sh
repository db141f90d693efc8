#!/usr/bin/env bash
# Runs the C host of the handle interface against a bench of two: the
# supply a simulated instrument inside the library (sim:), the meter
# vovidi-sim on a pseudo-terminal. With WINE_PREFIX, the host is a Windows
# program run under Wine inside that prefix's session
# (tools/wine-session.sh), the terminal mapped to a COM port.
#
#   two_instruments_test.sh HOST VOVIDI_SIM EXAMPLES VERSION [WINE_PREFIX]
set -uo pipefail
host=$1 sim=$2 examples=$3 version=$4 prefix=${5:-}
# A 32-bit host cannot run where the session says no 32-bit program can.
if [ -n "$prefix" ] && [ -n "${VOVIDI_WINE_NO_32_BIT:-}" ] &&
  file -b "$host" | grep -q 'PE32 executable'; then
  echo "skipped: $VOVIDI_WINE_NO_32_BIT"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/first-line.sh"
session=$here/../../tools/wine-session.sh
work=$(mktemp -d)
cleanup() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  [ -z "$prefix" ] || "$session" unmap "$prefix" 6
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" "$examples/multimeter.yaml" >"$work/sim.out" &
sim_pid=$!
device=$(first_line "$work/sim.out" "$sim_pid") || exit 1

if [ -z "$prefix" ]; then
  meter=$device supply=sim:$examples/power-supply.yaml
  LD_LIBRARY_PATH=$(dirname "$host") timeout 100 "$host" "$supply" "$meter" "$version"
  exit
fi
meter=$("$session" map "$prefix" 6 "$device") || exit 1
supply=sim:Z:$examples/power-supply.yaml
# Wine's loader, now and then on a loaded machine, cannot map a program as
# its process's image and hands it to start.exe, which says only this; the
# program never ran, so running it again repeats no check.
for attempt in 1 2 3; do
  output=$(timeout 200 wine "$host" "$supply" "$meter" "$version" 2>&1)
  status=$?
  [[ $output == *"Application could not be started"* ]] || break
  echo "started again (attempt $((attempt + 1))): Wine could not start it"
done
printf '%s\n' "$output"
exit "$status"
