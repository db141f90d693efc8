#!/usr/bin/env bash
# Wine sessions side by side, each in its own copy of the template prefix
# (tools/wine-session.sh --copy-of): each gets a prefix, a wineserver and an
# X display of its own, and once they have ended nothing of them is left,
# neither the copies, nor a wineserver, nor an X server or its files.
#
#   wine_sessions_test.sh TEMPLATE SESSIONS_FOLDER
set -uo pipefail
template=$1 folder=$2
session=$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-session.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; rmdir "$folder" 2>/dev/null' EXIT
failures=0
check() { # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# What each session sees of itself, while a program of Windows runs in it.
report='wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || exit 1
echo "$DISPLAY $WINEPREFIX $VOVIDI_WINESERVER_PID $(readlink "/proc/$VOVIDI_WINESERVER_PID/cwd")"
sleep 2'
sessions=(one two three)
pids=()
for name in "${sessions[@]}"; do
  env -u DISPLAY bash "$session" --copy-of "$template" "$folder/$name" \
    bash -c "$report" >"$work/$name" 2>&1 &
  pids+=($!)
done
statuses=0
for pid in "${pids[@]}"; do wait "$pid" || statuses=$((statuses + 1)); done
check "the sessions all succeeded" [ "$statuses" -eq 0 ]
cat "$work"/one "$work"/two "$work"/three >"$work/all"
check "each session saw its display, prefix and wineserver" \
  [ "$(awk 'NF == 4' "$work/all" | wc -l)" -eq 3 ]

distinct() { [ "$(cut -d' ' -f"$1" "$work/all" | sort -u | wc -l)" -eq 3 ]; }
check "no two sessions shared an X display" distinct 1
check "no two sessions shared a prefix" distinct 2
check "no two sessions shared a wineserver" distinct 3

# Nothing is left of the sessions whose reports are in the file given.
nothing_left_of() {
  local display prefix server server_dir number
  while read -r display prefix server server_dir; do
    number=${display#:}
    check "$prefix is gone" [ ! -e "$prefix" ]
    check "the X server of $display is gone, with its files" \
      bash -c "[ ! -e /tmp/.X$number-lock ] && [ ! -e /tmp/.X11-unix/X$number ] &&
               ! pgrep -fx 'Xvfb :$number .*' >/dev/null"
    check "the wineserver $server of $prefix is gone" [ ! -e "/proc/$server" ]
    check "its folder $server_dir is gone" [ ! -e "$server_dir" ]
  done < <(awk 'NF == 4' "$1")
}
nothing_left_of "$work/all"

# A session stopped by TERM while its command waits, as a test runner stops
# one that ran out of time: it ends within a bounded time, its command
# with it, and leaves nothing behind either.
waits="$report"'
sleep 600 &
echo "$!" >"$0"
wait'
env -u DISPLAY bash "$session" --copy-of "$template" "$folder/stopped" \
  bash -c "$waits" "$work/waiting" >"$work/stopped" 2>&1 &
stopped=$!
for ((tries = 0; tries < 1200; tries++)); do
  [ ! -s "$work/waiting" ] || break
  kill -0 "$stopped" 2>/dev/null || break
  sleep 0.1
done
check "the session to stop reached its command" [ -s "$work/waiting" ]
kill -TERM "$stopped"
for ((tries = 0; tries < 600; tries++)); do
  kill -0 "$stopped" 2>/dev/null || break
  sleep 0.1
done
check "the session stopped by TERM ended within a minute" \
  bash -c "! kill -0 $stopped 2>/dev/null"
kill -KILL "$stopped" 2>/dev/null
wait "$stopped"
check "it ended with the status of TERM" [ $? -eq 143 ]
check "its command's sleep is gone" [ ! -e "/proc/$(cat "$work/waiting")" ]
check "it had reported itself" [ "$(awk 'NF == 4' "$work/stopped" | wc -l)" -eq 1 ]
nothing_left_of "$work/stopped"
[ "$failures" -eq 0 ]
