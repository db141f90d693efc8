#!/usr/bin/env bash
# The demo must succeed and show the instrument's identity through both
# libraries.
set -uo pipefail
output=$(bash "$1" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || { echo "demo exited with $status"; exit 1; }
replies=$(grep -c '< VOVIDI,Simulated Multimeter SIM-1' <<<"$output")
[ "$replies" -eq 2 ] || { echo "expected 2 identity replies, saw $replies"; exit 1; }
readings=$(grep -cE '< [+-][0-9]\.[0-9]{8}E[+-][0-9]{2}$' <<<"$output")
[ "$readings" -eq 2 ] || { echo "expected 2 readings, saw $readings"; exit 1; }
