#!/usr/bin/env bash
# Makes the Wine prefix PREFIX ready for the Windows builds, once: created
# without the Mono and Gecko installers (they would ask, and need a network),
# and with unmanaged windows, so that a message box closes at once when
# dismissed even without a window manager.
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh PREFIX}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$prefix/.vovidi-ready" ]; then
  exit 0
fi
mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
touch "$prefix/.vovidi-ready"
