#!/usr/bin/env bash
# What `make demo` does before its exchanges: installs what is missing and
# builds every preset, saying each stage as it starts and, while a stage
# runs, how far it has come at least every ten seconds. The stages' own
# output goes to a log that is shown only when a stage fails.
#
#   demo-build.sh PRESET...
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# How far a build has come: the last percentage CMake's build printed.
progress() {
  grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -d '[] '
}

# Runs a stage in the background, telling how it goes until it ends.
stage() { # title, then the command
  local title=$1 started=$SECONDS
  shift
  echo "== $title"
  : >"$log"
  "$@" >>"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 1
    done
    local done_so_far
    done_so_far=$(progress)
    echo "   ${done_so_far:-started} ($((SECONDS - started)) s)"
  done
  if ! wait "$pid"; then
    cat "$log"
    echo "== $title: failed"
    exit 1
  fi
}

stage "Installing what is missing" bash "$top/scripts/install-deps.sh"
count=$#
number=0
for preset in "$@"; do
  number=$((number + 1))
  # The Makefile's own rule for the preset, with as many jobs as the
  # machine has cores.
  stage "Building $preset ($number of $count)" \
    make -C "$top" --no-print-directory -j"$(nproc)" "build-$preset"
done
