#!/usr/bin/env bash
# The manual pages as man shows them: each renders with no warning from
# groff (-ww), carries the release's version, and describes what the
# programs and the header actually have: every option vovidi --help and
# vovidi-sim --help name, and each of the nine functions; and each names
# the page of the manual in docs/ on its subject.
#
#   manual_pages_test.sh MAN_DIR VOVIDI VOVIDI_SIM HEADER VERSION DOCS_DIR
set -uo pipefail
man_dir=$1 vovidi=$2 sim=$3 header=$4 version=$5 docs=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # page; sets text, and warnings to what groff said
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFSEQ='' man --warnings=w -E UTF-8 \
    -l "$1" 2>"$work/warnings" | col -b)
  warnings=$(<"$work/warnings")
}

for page in vovidi.1 vovidi-sim.1 VOVIDI01.3; do
  render "$man_dir/$page"
  check "$page renders" contains "$text" "NAME"
  check "$page: no warning from groff -ww" test -z "$warnings"
  [ -z "$warnings" ] || echo "$warnings"
  check "$page carries the version" contains "$text" "VOVIDI01 $version"
  subject=$(grep -oE 'docs/[a-z-]+\.md' <<<"$text" | head -n 1)
  check "$page names its page of the manual (${subject:-none})" test -n "$subject" -a -f "$docs/../$subject"
  groff -ww -z -man -Tutf8 "$man_dir/$page" 2>"$work/groff"
  check "$page: groff -ww alone says nothing" test ! -s "$work/groff"
done

options_of() { # program: the options its --help names
  "$1" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'
}
render "$man_dir/vovidi.1"
for option in $(options_of "$vovidi"); do
  check "vovidi(1) describes $option" grep -qE -- "^ +(-[a-z], )?$option( |$)" <<<"$text"
done
render "$man_dir/vovidi-sim.1"
for option in $(options_of "$sim"); do
  check "vovidi-sim(1) describes $option" grep -qE -- "^ +(-[a-z], )?$option( |$)" <<<"$text"
done
render "$man_dir/VOVIDI01.3"
for function in $(grep -oE 'VOVIDI_CALL +Ser[A-Za-z]+' "$header" | awk '{print $2}'); do
  check "VOVIDI01(3) has a section on $function" grep -qx "   $function" <<<"$text"
  check "VOVIDI01(3) shows how $function is declared" contains "$text" " $function("
done
finish
