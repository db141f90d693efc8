#!/usr/bin/env bash
# The Wine session the Windows builds run in, for the tests, the demo and the
# benchmark alike.
#
#   wine-session.sh PREFIX COMMAND [ARGUMENT...]
#       Runs COMMAND inside a session of the Wine prefix PREFIX and exits with
#       its status. The prefix is made ready the first time; the session's
#       wineserver is started first and stopped last; COMMAND finds the prefix
#       in WINEPREFIX (and VOVIDI_WINE_SESSION), the wineserver's process in
#       VOVIDI_WINESERVER_PID, and an X display, its own Xvfb when there is
#       none.
#   wine-session.sh map PREFIX N DEVICE
#       Maps COM port N of the prefix onto DEVICE and prints the name a host
#       opens it by.
#   wine-session.sh unmap PREFIX N
#       Removes that mapping.
set -euo pipefail

usage() {
  sed -n '4,16s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

case ${1:-} in
map)
  [ $# -eq 4 ] || usage
  ln -sfn "$4" "$2/dosdevices/com$3"
  # COM1 to COM9 are DOS device names; the higher ones only open in the
  # device namespace.
  if [ "$3" -lt 10 ]; then echo "COM$3"; else echo "\\\\.\\COM$3"; fi
  exit 0
  ;;
unmap)
  [ $# -eq 3 ] || usage
  rm -f "$2/dosdevices/com$3"
  exit 0
  ;;
'' | -*) usage ;;
esac

[ $# -ge 2 ] || usage
prefix=$1
shift
# No Mono or Gecko installer: there is no network, and they would ask.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  VOVIDI_WINE_SESSION=$prefix

# Made once: with unmanaged windows, so that a message box closes at once when
# dismissed, even without a window manager.
if [ ! -f "$prefix/.vovidi-ready" ]; then
  mkdir -p "$prefix"
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.vovidi-ready"
fi

# The session's own wineserver, in the foreground of this script: never a
# session leader, so it cannot take a terminal as its controlling one when it
# opens a port (a wineserver that Wine starts by itself detaches and can), and
# reaped here at the end.
wineserver -f -p </dev/null >/dev/null 2>&1 &
server=$!
export VOVIDI_WINESERVER_PID=$server

# Wine's services start before COMMAND, so that they hold none of its output
# open; everything of the prefix stops again while the X server still runs.
inside='wineboot </dev/null >/dev/null 2>&1
"$@"
status=$?
wineserver -k 2>/dev/null
exit $status'
display=()
[ -n "${DISPLAY:-}" ] || display=(xvfb-run -a)
status=0
"${display[@]}" bash -c "$inside" bash "$@" || status=$?
wineserver -k 2>/dev/null || true # when the X server never started
wait "$server" || true
exit "$status"
