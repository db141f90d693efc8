#!/usr/bin/env bash
# The main job, end to end: the simulated instrument answers the
# command-line host, first through the Linux library, then through the
# 32-bit Windows DLL under Wine with the instrument mapped to COM5; then the
# instrument inside each library, through its sim: port, with no other
# program. All of it runs inside a Wine session, started before the
# instrument's terminal exists. Where this machine runs no 32-bit program,
# the DLL's exchanges are left out, and the demo says why.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
session=$top/tools/wine-session.sh
source "$top/tools/first-line.sh"
# In the session it was started in (a test's), else in one of the project's
# prefix.
if [ -z "${VOVIDI_WINE_SESSION:-}" ]; then
  exec bash "$session" "$top/build/linux/wine-prefix" bash "$0" "$@"
fi
prefix=$VOVIDI_WINE_SESSION
linux=$top/build/linux/bin
win32=$top/build/win32/bin
commands=('*IDN?' 'MEAS:VOLT?')

echo "== Starting the simulated instrument"
out=$(mktemp)
"$linux/vovidi-sim" >"$out" &
sim_pid=$!
stop() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  bash "$session" unmap "$prefix" 5
  rm -f "$out"
}
trap stop EXIT
device=$(first_line "$out" "$sim_pid") || exit 1
echo "Simulated instrument on $device"

exchange() { # label, then the command that runs the host
  local label=$1; shift
  echo
  echo "== $label"
  local replies
  replies=$("$@" "${commands[@]}")
  local i=0
  while IFS= read -r reply; do
    reply=${reply%$'\r'} # a Windows program ends its lines with CR LF
    printf '  > %s\n  < %s\n' "${commands[$i]}" "$reply"
    i=$((i + 1))
  done <<<"$replies"
}

exchange "Linux library (libVOVIDI01.so)" "$linux/vovidi" "$device"
if [ -n "${VOVIDI_WINE_NO_32_BIT:-}" ]; then
  echo
  echo "== 32-bit Windows DLL (VOVIDI01.dll) under Wine: left out, as $VOVIDI_WINE_NO_32_BIT"
else
  port=$(bash "$session" map "$prefix" 5 "$device")
  exchange "32-bit Windows DLL (VOVIDI01.dll) under Wine, port $port" \
    wine "$win32/vovidi.exe" --dismiss-boxes "$port"
fi
exchange "Linux library, port sim: (the built-in multimeter)" \
  "$linux/vovidi" sim:
if [ -n "${VOVIDI_WINE_NO_32_BIT:-}" ]; then
  echo
  echo "Both exchanges through the Linux library succeeded."
else
  exchange "32-bit Windows DLL under Wine, port sim:" \
    wine "$win32/vovidi.exe" --dismiss-boxes sim:
  echo
  echo "All four exchanges succeeded."
fi
