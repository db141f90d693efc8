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
#       none. Where this machine runs no 32-bit program, `wine` and
#       `wineboot` run Wine's 64-bit loader, and VOVIDI_WINE_NO_32_BIT says
#       why no 32-bit Windows program can run.
#   wine-session.sh map PREFIX N DEVICE
#       Maps COM port N of the prefix onto DEVICE and prints the name a host
#       opens it by.
#   wine-session.sh unmap PREFIX N
#       Removes that mapping.
set -euo pipefail

usage() {
  sed -n '4,19s/^# \{0,1\}//p' "$0" >&2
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

# A kernel may be built without 32-bit programs, or have them switched off;
# Debian's `wine` still picks the 32-bit loader whenever it is installed, and
# then runs no program at all, 64-bit ones neither. A prefix made on such a
# machine has no 32-bit half, and the 32-bit loader fails in it too (in a
# QEMU guest, whose kernel runs them). Then the session has commands of its
# own that run the 64-bit loader, which Wine also starts its own programs
# with (WINELOADER).
unset VOVIDI_WINE_NO_32_BIT
loader32=/lib/ld-linux.so.2
without_32_bit=$prefix/.vovidi-no-32-bit
if ! "$loader32" --version >/dev/null 2>&1; then
  if [ -e "$loader32" ]; then
    export VOVIDI_WINE_NO_32_BIT="this machine's kernel runs no 32-bit programs"
  else
    export VOVIDI_WINE_NO_32_BIT="this machine has no 32-bit C library ($loader32)"
  fi
elif [ -f "$without_32_bit" ]; then
  export VOVIDI_WINE_NO_32_BIT="the Wine prefix has no 32-bit half (made where $(cat "$without_32_bit"))"
fi
if [ -n "${VOVIDI_WINE_NO_32_BIT:-}" ]; then
  loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
  commands=$(mktemp -d)
  trap 'rm -rf "$commands"' EXIT
  printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$loader" >"$commands/wine"
  printf '#!/usr/bin/env bash\nexec %q wineboot "$@"\n' "$loader" >"$commands/wineboot"
  chmod +x "$commands/wine" "$commands/wineboot"
  export PATH=$commands:$PATH WINELOADER=$loader
fi

# Made once: with unmanaged windows, so that a message box closes at once when
# dismissed, even without a window manager.
if [ ! -f "$prefix/.vovidi-ready" ]; then
  mkdir -p "$prefix"
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  wineserver -w
  [ -z "${VOVIDI_WINE_NO_32_BIT:-}" ] || echo "$VOVIDI_WINE_NO_32_BIT" >"$without_32_bit"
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
