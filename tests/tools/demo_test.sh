#!/usr/bin/env bash
# The demo must succeed and show the instrument's identity through both
# libraries, on the pseudo-terminal and through their sim: ports.
set -uo pipefail
output=$(bash "$1" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "demo exited with $status"; exit 1; }
replies=$(grep -c '< VOVIDI,Simulated Multimeter SIM-1' <<<"$output")
[ "$replies" -eq 4 ] || { echo "expected 4 identity replies, saw $replies"; exit 1; }
readings=$(grep -cE '< [+-][0-9]\.[0-9]{8}E[+-][0-9]{2}$' <<<"$output")
[ "$readings" -eq 4 ] || { echo "expected 4 readings, saw $readings"; exit 1; }
doors=$(grep -c "^== .*port sim:" <<<"$output")
[ "$doors" -eq 2 ] || { echo "expected 2 sim: exchanges, saw $doors"; exit 1; }
echo "All four exchanges succeeded."
