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
#   wine-session.sh --copy-of TEMPLATE PREFIX COMMAND [ARGUMENT...]
#       The same in PREFIX made afresh as a copy of the prefix TEMPLATE (made
#       ready first if need be) and removed at the end: sessions side by
#       side, each with its own prefix, wineserver and X display.
#   wine-session.sh map PREFIX N DEVICE
#       Maps COM port N of the prefix onto DEVICE and prints the name a host
#       opens it by.
#   wine-session.sh unmap PREFIX N
#       Removes that mapping.
set -euo pipefail

usage() {
  sed -n '4,23s/^# \{0,1\}//p' "$0" >&2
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
--copy-of) ;;
'' | -*) usage ;;
esac

# Made once: with unmanaged windows, so that a message box closes at once when
# dismissed, even without a window manager. Run with the session's commands
# and variables set.
prepare() {
  [ ! -f "$1/.vovidi-ready" ] || return 0
  mkdir -p "$1"
  WINEPREFIX=$1 wineboot -i </dev/null >/dev/null 2>&1
  WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ \
    /d N /f </dev/null >/dev/null 2>&1
  WINEPREFIX=$1 wineserver -w
  [ -z "${VOVIDI_WINE_NO_32_BIT:-}" ] || echo "$VOVIDI_WINE_NO_32_BIT" >"$1/.vovidi-no-32-bit"
  touch "$1/.vovidi-ready"
}

template=
if [ "${1:-}" = --copy-of ]; then
  [ $# -ge 4 ] || usage
  template=$(realpath -m "$2")
  shift 2
fi
[ $# -ge 2 ] || usage
# Wine takes only an absolute prefix.
prefix=$(realpath -m "$1")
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
without_32_bit=${template:-$prefix}/.vovidi-no-32-bit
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
  printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$loader" >"$commands/wine"
  printf '#!/usr/bin/env bash\nexec %q wineboot "$@"\n' "$loader" >"$commands/wineboot"
  chmod +x "$commands/wine" "$commands/wineboot"
  export PATH=$commands:$PATH WINELOADER=$loader
fi

# Every process under the one given, the deepest first.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}

# Waits up to five seconds for the given processes to end, kills those
# left, and reaps those that are this shell's children.
reap() {
  local pid tries
  for ((tries = 0; tries < 100; tries++)); do
    for pid; do
      if kill -0 "$pid" 2>/dev/null; then
        sleep 0.05
        continue 2
      fi
    done
    break
  done
  kill -KILL "$@" 2>/dev/null || true
  for pid; do wait "$pid" 2>/dev/null || true; done
}

# Whatever the session made goes with it, however it ends: COMMAND when a
# signal cut it short, the copied prefix, the X server and its display,
# the commands above.
xvfb= server= ready= inside_pid=
cleanup() {
  if [ -n "$inside_pid" ]; then
    local tree
    mapfile -t tree < <(descendants "$inside_pid")
    tree+=("$inside_pid")
    kill -TERM "${tree[@]}" 2>/dev/null || true
    reap "${tree[@]}"
  fi
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    wineserver -k 2>/dev/null || true
    reap "$server"
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    reap "$xvfb"
  fi
  if [ -n "$template" ] && [ -d "$prefix" ]; then
    # The wineserver's folder, named after the prefix's device and inode,
    # which no later prefix has.
    local server_dir
    server_dir=server-$(stat -c '%D-%i' "$prefix" | awk -F- '{printf "%s-%x", $1, $2}')
    rm -rf "$prefix" /tmp/wine-*/"$server_dir" "/tmp/.wine-$(id -u)/$server_dir"
  fi
  [ -z "${commands:-}" ] || rm -rf "$commands"
  [ -z "$ready" ] || rm -f "$ready"
}
trap cleanup EXIT
# A session stopped from outside (kill, Ctrl-C, a test runner's TERM at a
# time-out) cleans up as well, while COMMAND runs too: COMMAND's shell is
# waited for in the background, since bash runs a trap only once the
# command in its foreground has ended.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "$template" ]; then
  # The template is made ready by one session at a time; after that it is
  # only read. Hard links suffice, since Wine replaces a registry file by
  # renaming a new one onto it and never writes one in place, and each copy
  # is a prefix of its own, with a wineserver of its own.
  mkdir -p "$(dirname "$template")"
  exec {template_lock}>>"$template.lock"
  flock "$template_lock"
  prepare "$template"
  flock -u "$template_lock"
  exec {template_lock}>&-
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -al "$template" "$prefix"
else
  prepare "$prefix"
fi

# An X server of the session's own when there is no display: its number is
# chosen under a lock that every session on this machine takes, of any
# checkout or user, and held until the server has taken the number, so that
# two sessions never pick the same one.
own_display() {
  local lock=/tmp/.vovidi-display.lock number
  [ -e "$lock" ] || (umask 0 && : >>"$lock")
  exec {display_lock}<"$lock"
  flock "$display_lock"
  for ((number = 100; number < 1100; number++)); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
  done
  ready=$(mktemp)
  Xvfb ":$number" -nolisten tcp -screen 0 1024x768x24 -displayfd 3 \
    3>"$ready" </dev/null >/dev/null 2>&1 &
  xvfb=$!
  # Ready once it writes its number; bounded, for a server that never starts.
  for ((tries = 0; tries < 600; tries++)); do
    [ ! -s "$ready" ] || break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  flock -u "$display_lock"
  exec {display_lock}<&-
  if [ ! -s "$ready" ]; then
    echo "wine-session.sh: the X server of display :$number did not start" >&2
    exit 1
  fi
  export DISPLAY=:$number
}
[ -n "${DISPLAY:-}" ] || own_display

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
# Started in the background, COMMAND would ignore Ctrl-C and keep nothing on
# its standard input: it gets both as a command in the foreground would.
env --default-signal=INT,QUIT bash -c "$inside" bash "$@" <&0 &
inside_pid=$!
status=0
wait "$inside_pid" || status=$?
inside_pid=
wineserver -k 2>/dev/null || true # when COMMAND's shell was killed
wait "$server" || true
exit "$status"
