#!/usr/bin/env bash
# vovidi on Linux where a user first touches it: help, version, a library it
# cannot load, and a port it cannot open, for each reason it can name.
#
#   command_line_test.sh VOVIDI VOVIDI_SIM VERSION
set -uo pipefail
vovidi=$1 sim=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../dist/checks.sh"
work=$(mktemp -d)
cleanup() {
  sim_stop
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

run() { # arguments; sets output (standard output and error) and status
  output=$("$vovidi" "$@" 2>&1)
  status=$?
}

for option in -h --help; do
  run "$option"
  check "$option prints the usage and exits 0" bash -c \
    '[ "$1" -eq 0 ] && [[ $2 == "usage: vovidi [options] PORT COMMAND..."* ]]' _ "$status" "$output"
done
# A usage error is its reason and where to look, not the whole usage.
usage_errors=(
  "-x|vovidi: unknown option '-x'"
  "--baud|vovidi: --baud needs a value"
  "|vovidi: no PORT given"
  "--json|vovidi: --json goes with --list"
)
for row in "${usage_errors[@]}"; do
  arguments=${row%%|*} reason=${row#*|}
  read -ra words <<<"$arguments"
  run "${words[@]}"
  check "'$arguments' is a usage error in two lines" bash -c \
    '[ "$1" -eq 2 ] && [ "$2" = "$3"$'"'"'\n'"'"'"try vovidi --help" ]' _ "$status" "$output" "$reason"
done

run --version
library=$(cd "$(dirname "$vovidi")" && pwd -P)/libVOVIDI01.so.$version
check "--version names vovidi's version" contains "$output" "vovidi $version"
check "--version reads the library's version without a port" contains "$output" "VOVIDI01 $version ($library)"
check "--version exits 0" test "$status" -eq 0

cp "$vovidi" "$work/vovidi"
output=$(env -u LD_LIBRARY_PATH "$work/vovidi" --version 2>&1)
status=$?
check "a library that does not load: where it looked and why" contains "$output" \
  "vovidi: cannot load libVOVIDI01.so.1 (looked beside vovidi in $work and in ../lib, then in LD_LIBRARY_PATH and the system's library folders): libVOVIDI01.so.1: cannot open shared object file: No such file or directory"
check "... and exit 1" test "$status" -eq 1

# A port that does not open: one line with the library's reason, no box,
# and no further call (no write, no ten-second wait for a reply).
sim_start "$sim"
# Another program holding the device as the library does: with a lock.
/usr/bin/python3 -c 'import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(60)' "$device" >"$work/holder.out" &
holder=$!
first_line "$work/holder.out" "$holder" >/dev/null || exit 1
held=$device
opens=(
  "/dev/ttyVOVIDI-absent|no such port"
  "/dev/null|not a serial port"
  "$held|in use by another program"
)
for row in "${opens[@]}"; do
  port=${row%%|*} reason=${row#*|}
  run "$port" '*IDN?'
  check "$port: says '$reason'" contains "$output" "vovidi: cannot open $port: $reason"
  check "$port: exits 1 with that line alone" bash -c \
    '[ "$1" -eq 1 ] && [ "$2" = "vovidi: cannot open $3: $4" ]' _ "$status" "$output" "$port" "$reason"
done
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# Permission denied, for a user outside the group that may use the device.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null; then
  chgrp dialout "$device" && chmod 660 "$device"
  chmod 755 "$work"
  cp "$(dirname "$vovidi")/libVOVIDI01.so.1" "$work/"
  output=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/vovidi" "$device" '*IDN?' 2>&1)
  check "a device of the dialout group: says to join it" contains "$output" \
    "vovidi: cannot open $device: permission denied: join the group 'dialout' (sudo usermod -aG dialout \$USER, then log in again)"
else
  echo "skipped: the permission case needs root, setpriv and a dialout group"
fi

run "$device" '*IDN?'
check "the same port, free again, answers" contains "$output" "VOVIDI,Simulated Multimeter SIM-1"

# A line the port refuses (a pseudo-terminal keeps 8 data bits and no
# parity) is the library's to name; the lock the library holds meanwhile
# is its own, never another program's.
run --frame 7E1 --handshake none "$device" '*IDN?'
check "a refused frame: the library's reason, naming it" bash -c \
  '[ "$1" -eq 1 ] && [[ $2 == "vovidi: cannot open $3: "*7E1* ]] &&
   [[ $2 != *"in use by another program"* ]]' _ "$status" "$output" "$device"

# Ctrl-C once the command is out, during the wait for its reply or just
# before it, cancels that wait through the library: the reason says so (a
# time-out would say "timed out", and only after a minute), the port is
# closed, the exit status is a shell's for Ctrl-C.
"$vovidi" --trace "$work/cancel.log" --wait 60 "$device" 'NO:SUCH?' >"$work/cancel.out" 2>&1 &
session=$!
for ((tenths = 0; tenths < 3000; tenths++)); do
  grep -q "VdiPut" "$work/cancel.log" 2>/dev/null && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$session"
wait "$session"
status=$?
check "Ctrl-C during a wait: the wait cancelled, exit status 130" bash -c \
  '[ "$1" -eq 130 ] && [ "$2" = $'"'"'\nvovidi: no reply to NO:SUCH?: cancelled'"'"' ]' _ "$status" "$(cat "$work/cancel.out")"
check "... and the port closed" grep -q "VdiClose status=1" "$work/cancel.log"
sim_stop

# Each failure to open that only the library can see gives its reason as
# the library words it: the mode a raw network port cannot keep, a refused
# connection, a device file that does not read.
closed_port=$(/usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'devices:\n  dmm: {}\n' >"$work/bad.yaml"
library_reasons=(
  "--baud 9600 socket://127.0.0.1:$closed_port|vovidi: cannot open socket://127.0.0.1:$closed_port: mode: a socket:// port has no line to set"
  "socket://127.0.0.1:$closed_port|vovidi: cannot open socket://127.0.0.1:$closed_port: connection refused"
  "sim:$work/bad.yaml|vovidi: cannot open sim:$work/bad.yaml: $work/bad.yaml:1: missing key 'format'"
)
for row in "${library_reasons[@]}"; do
  arguments=${row%%|*} reason=${row#*|}
  read -ra words <<<"$arguments"
  run "${words[@]}" '*IDN?'
  check "'$arguments': the library's reason" bash -c \
    '[ "$1" -eq 1 ] && [[ $2 == "$3"* ]] && [ "$(wc -l <<<"$2")" -eq 1 ]' _ "$status" "$output" "$reason"
done

# Boxes are gone from vovidi: --boxes is noted and the session runs;
# --dismiss-boxes, which old scripts give, asks for what always holds.
run --boxes show sim: '*IDN?'
check "--boxes: noted as retired, and the session runs" bash -c \
  '[ "$1" -eq 0 ] && [ "$2" = "vovidi: --boxes is retired: vovidi shows no boxes, it prints the library'"'"'s reason for each failure"$'"'"'\n'"'"'"$3" ]' _ "$status" "$output" "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
run --dismiss-boxes sim: '*IDN?'
check "--dismiss-boxes: accepted without a word" test "$output" = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"

# A long command is named by its first 60 bytes and its length.
long_command="NO:SUCH? $(printf 'x%.0s' {1..100})"
run --wait 0.2 sim: "$long_command"
check "a long command: cut to 60 bytes in the message" contains "$output" \
  "vovidi: no reply to ${long_command:0:60}... (109 bytes): timed out"

# A device that goes while vovidi waits for its reply, its name with it, as
# an adapter pulled out does: the simulator stops and its link goes, well
# inside the wait.
gone=$work/ttyGONE
"$sim" --link "$gone" >"$work/gone.out" 2>"$work/gone.err" &
gone_sim=$!
first_line "$work/gone.out" "$gone_sim" >/dev/null || exit 1
"$vovidi" --wait 3 "$gone" 'NO:SUCH?' >"$work/vovidi.out" 2>&1 &
session=$!
# Until the simulator has the command, for as long as vovidi runs.
for ((tenths = 0; tenths < 3000; tenths++)); do
  grep -q "NO:SUCH?" "$work/gone.err" && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
kill "$gone_sim"
wait "$gone_sim"
rm -f "$gone"
wait "$session"
status=$?
output=$(cat "$work/vovidi.out")
check "a device that has gone: says so, after naming the command" bash -c \
  '[ "$1" -eq 1 ] && [[ $2 == *"vovidi: no reply to NO:SUCH?: "*$'"'"'\n'"'"'"vovidi: $3 has gone"* ]]' _ "$status" "$output" "$gone"

# The manual's examples of commands from standard input and of --replies,
# run as written: the script piped in, and the signal source of the
# simulated instrument's two-device example saved as bench.yaml.
docs=$here/../../docs
output=$(printf '*IDN?\nMEAS:VOLT?\n' | "$vovidi" sim: 2>&1)
status=$?
check "a script on standard input prints each reply" bash -c \
  '[ "$1" -eq 0 ] && [[ $2 =~ ^"VOVIDI,Simulated Multimeter SIM-1,0001,1.0"$'"'"'\n'"'"'[+-][0-9]\.[0-9]{8}E[+-][0-9]{2}$ ]]' _ "$status" "$output"
check "the manual pipes the same script" grep -qF \
  "printf '*IDN?\\nMEAS:VOLT?\\n' | vovidi sim:" "$docs/command-line.md"
sed -n '/^A complete example/,/^```$/p' "$docs/simulator.md" | sed '1,/^```yaml$/d; $d' >"$work/bench.yaml"
example="vovidi --replies all sim:bench.yaml 'FREQ 250' 'FREQ?'"
check "the manual has the --replies example" grep -qF "$example" "$docs/command-line.md"
output=$(cd "$work" && eval "\"\$vovidi\"${example#vovidi}" 2>&1)
status=$?
check "--replies all prints the setter's reply, then the query's" bash -c \
  '[ "$1" -eq 0 ] && [ "$2" = $'"'"'OK\n250.00'"'"' ]' _ "$status" "$output"
# A query with parameters is a query: its header ends in '?', and its
# reply is printed; a setter whose parameter ends in '?' is none.
printf 'MEAS:VOLT? (@1,2)\t+1.5E+00,+2.5E+00\nMEAS:VOLT? 10\t+7.0E+00\n' >"$work/chan.txt"
run "sim:$work/chan.txt" 'MEAS:VOLT? (@1,2)' 'MEAS:VOLT? 10'
check "a query with parameters gets its reply printed" bash -c \
  '[ "$1" -eq 0 ] && [ "$2" = $'"'"'+1.5E+00,+2.5E+00\n+7.0E+00'"'"' ]' _ "$status" "$output"

# A reply as long as vovidi prints (1 MiB) is printed whole; one a byte
# longer is read to its end and dropped; the next command's reply is its
# own after either. At the fastest rate: the simulated line keeps to its
# pace.
limit=1048576
{
  printf 'EXACT?\t%s\n' "$(head -c "$limit" /dev/zero | tr '\0' x)"
  printf 'LONGER?\t%s\n' "$(head -c $((limit + 1)) /dev/zero | tr '\0' y)"
  printf 'AFTER?\t3\n'
} >"$work/long.txt"
"$vovidi" --baud 4000000 --wait 0.5 "sim:$work/long.txt" 'EXACT?' 'LONGER?' 'AFTER?' >"$work/long.out" 2>"$work/long.err"
status=$?
check "a reply of exactly 1 MiB is printed whole, a longer one not at all" bash -c \
  '[ "$(sed -n 1p "$1" | wc -c)" -eq $(($3 + 1)) ] && [ -z "$(sed -n 2p "$1")" ] &&
   [ "$(sed -n 3p "$1")" = 3 ] && [ "$(wc -l <"$1")" -eq 3 ]' _ "$work/long.out" "$work/long.err" "$limit"
check "... the longer one said dropped, and the exit status 1" bash -c \
  '[ "$1" -eq 1 ] && [ "$(cat "$2")" = "vovidi: the reply to LONGER? is longer than $3 bytes: read to its end and dropped" ]' \
  _ "$status" "$work/long.err" "$limit"
finish
