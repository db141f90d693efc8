#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose loopback is up,
# so that a test may take that loopback down without touching anybody
# else's network. Root makes the namespace directly; another user through
# a user namespace of its own.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: own_network.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
if [ "$(id -u)" -eq 0 ]; then
  enter=(unshare --net)
else
  enter=(unshare --map-root-user --net)
fi
exec "${enter[@]}" -- sh -c 'ip link set lo up && exec "$@"' own_network "$@"
