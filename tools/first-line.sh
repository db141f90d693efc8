# Sourced by the demo and the tests that start a program which announces
# itself with one line: the simulator its device, a holder of a port that it
# holds it. How soon a process gets going on a loaded machine is no part of
# what they check, so the line is waited for as long as the program runs; a
# program that ends first, or says nothing for five minutes, is reported.
#
#   first_line FILE PID   prints the first line of FILE once it is whole

first_line() {
  local line tenths
  for ((tenths = 0; tenths < 3000; tenths++)); do
    # read succeeds only on a line its newline ends.
    if IFS= read -r line <"$1" 2>/dev/null; then
      printf '%s\n' "$line"
      return 0
    fi
    if ! kill -0 "$2" 2>/dev/null; then
      echo "process $2 ended without a line in $1" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "process $2 wrote no line in $1 in 300 seconds" >&2
  return 1
}
