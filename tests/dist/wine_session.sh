# One Wine session for the tests here, run under a virtual X server
# (xvfb-run) as tools/demo.sh runs its own: the project's Wine prefix, made
# ready once by tools/wine-prefix.sh, and its own wineserver, started before
# any instrument terminal exists so that none becomes its controlling one.
# Sourced; defines wine_session_start PREFIX and wine_session_stop.
wine_session_start() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine-prefix.sh" "$WINEPREFIX"
  wineserver -f -p &
  wine_session_server=$!
  # Wine's own services start now, away from the output that the tests
  # capture: a service holding it open would keep a capture waiting.
  wineboot </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  wineserver -k 2>/dev/null || true
  wait "$wine_session_server" 2>/dev/null || true
}
