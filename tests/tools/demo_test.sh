#!/usr/bin/env bash
# The demo must succeed and show the instrument's identity through both
# libraries, on the pseudo-terminal and through their sim: ports. Where the
# demo leaves the 32-bit DLL out, the Linux library's two exchanges are
# checked and the test is skipped (77), with the demo's reason.
set -uo pipefail
output=$(bash "$1" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "demo exited with $status"; exit 1; }
left_out=$(grep '^== 32-bit Windows DLL.*: left out, as ' <<<"$output")
libraries=2
[ -z "$left_out" ] || libraries=1
replies=$(grep -c '< VOVIDI,Simulated Multimeter SIM-1' <<<"$output")
[ "$replies" -eq $((2 * libraries)) ] || { echo "expected $((2 * libraries)) identity replies, saw $replies"; exit 1; }
readings=$(grep -cE '< [+-][0-9]\.[0-9]{8}E[+-][0-9]{2}$' <<<"$output")
[ "$readings" -eq $((2 * libraries)) ] || { echo "expected $((2 * libraries)) readings, saw $readings"; exit 1; }
doors=$(grep -c "^== .*port sim:" <<<"$output")
[ "$doors" -eq "$libraries" ] || { echo "expected $libraries sim: exchanges, saw $doors"; exit 1; }
if [ -n "$left_out" ]; then
  echo "skipped: the 32-bit DLL's exchanges: ${left_out#*left out, as }"
  exit 77
fi
echo "All four exchanges succeeded."
