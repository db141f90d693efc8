# Small helpers for the package tests: every check is reported, and the test
# fails at the end when any failed. Sourced.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/first-line.sh"
failures=0

check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

contains() { # text, expected part
  [[ $1 == *"$2"* ]] || {
    printf '  expected to find: %s\n  in: %s\n' "$2" "$1"
    return 1
  }
}

# Starts the simulated instrument ($1, the vovidi-sim program) and sets
# $device to its terminal; sim_stop ends it. A simulator that cannot start
# ends the test.
sim_start() {
  local out=$work/sim.out
  "$1" >"$out" &
  sim_pid=$!
  device=$(first_line "$out" "$sim_pid") || exit 1
}

sim_stop() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# Ends the test after the checks so far: failed when any failed, else
# skipped (77) for REASON, why the rest cannot run here.
skip_rest() { # reason
  [ "$failures" -eq 0 ] || finish
  echo "skipped: $1"
  exit 77
}

# A CMake project in FOLDER that builds the C program SOURCE against
# VOVIDI01 of major version MAJOR found under PREFIX, with find_package.
cmake_link_check() { # folder, prefix, major, source
  mkdir -p "$1"
  rm -rf "$1/build"
  cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(link_check C)
find_package(VOVIDI01 $3 REQUIRED)
add_executable(cmake_check $4)
target_link_libraries(cmake_check PRIVATE VOVIDI01::VOVIDI01)
CMAKE
  check "CMake finds the package and builds" bash -c \
    'cmake -S "$1" -B "$1/build" -DCMAKE_PREFIX_PATH="$2" -DCMAKE_C_FLAGS="-Wall -Werror" >/dev/null &&
     cmake --build "$1/build" >/dev/null' _ "$1" "$2"
}
