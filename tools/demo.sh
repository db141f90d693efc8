#!/usr/bin/env bash
# The main job, end to end: the simulated instrument answers the
# command-line host, first through the Linux library, then through the
# 32-bit Windows DLL under Wine with the instrument mapped to COM5.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
linux=$top/build/linux/bin
win32=$top/build/win32/bin
prefix=$top/build/linux/wine-prefix
commands=('*IDN?' 'MEAS:VOLT?')

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$top/tools/wine-prefix.sh" "$prefix"
# The prefix's own wineserver, started before the instrument's terminal
# exists, so that none takes the terminal as its controlling one.
wineserver -f -p &
wineserver_pid=$!

out=$(mktemp)
"$linux/vovidi-sim" >"$out" &
sim_pid=$!
stop() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$wineserver_pid" 2>/dev/null || true
  rm -f "$out" "$prefix/dosdevices/com5"
}
trap stop EXIT
for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
device=$(head -n 1 "$out")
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

ln -sfn "$device" "$prefix/dosdevices/com5"
# Wine's desktop process ends with the session, before the X server does.
on_x_server() { xvfb-run -a sh -c '"$@"; status=$?; wineserver -k; exit $status' sh "$@"; }
exchange "32-bit Windows DLL (VOVIDI01.dll) under Wine, port COM5" \
  on_x_server wine "$win32/vovidi.exe" --dismiss-boxes COM5
echo
echo "Both exchanges succeeded."
