#!/bin/sh
# leak_check.sh <program> [<function> | --family]
# Runs a sanitizer build of backend_check (or of the leak probe) on every case
# with the LeakSanitizer settings it inherits. Without <function>: the report
# must be whole (a block for each case that `<program> --list` names, each
# closed by its empty line), the exit status a case count and standard error
# free of sanitizer reports. With <function>: the run must instead end in a
# leak report whose stack names that function. With --family: every case
# family instead, with the same demands on its blocks.
set -u
prog=$1 leaked=${2-} args=
if [ "$leaked" = --family ]; then
  leaked='' args=--family
fi
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
cases=$("$prog" --list | wc -l)
# shellcheck disable=SC2086 # no argument or one word
"$prog" $args >"$out" 2>"$err"
status=$?

fail() {
  echo "FAIL: $1 (exit status $status)"
  echo "--- stdout ---"; cat "$out"
  echo "--- stderr ---"; cat "$err"
  exit 1
}

if [ -n "$args" ]; then
  vk=$(grep -c '^family [a-z0-9_]*: [0-9]* of [0-9]* ok$' "$out")
  cpu=$(grep -c '^family [a-z0-9_]* (CPU): [0-9]* of [0-9]* ok$' "$out")
else
  vk=$(grep -c '^  Vulkan  ' "$out")
  cpu=$(grep -c '^  CPU     ' "$out")
fi
# empty lines that close a block (the program's header has one of its own)
closed=$(awk '$0 == "" && prev != "" && prev !~ /^Vulkan device / { n++ } { prev = $0 } END { print n + 0 }' "$out")
if [ -n "$leaked" ]; then
  grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$err" || fail "no leak reported"
  grep -q "$leaked" "$err" || fail "no leak from $leaked reported"
else
  # LeakSanitizer, AddressSanitizer and UndefinedBehaviorSanitizer reports
  ! grep -q 'Sanitizer\|runtime error:' "$err" || fail "sanitizer report"
  [ "$status" -le "$cases" ] || fail "not a case count"
fi
# a leak report cuts stdout short, so the probe flushes before it leaks
[ "$cases" -gt 0 ] || fail "no cases listed"
[ "$vk" -eq "$cases" ] && [ "$cpu" -le "$cases" ] && [ "$closed" -eq "$cases" ] &&
  [ -z "$(tail -n 1 "$out")" ] ||
  fail "$vk Vulkan lines, $cpu CPU lines and $closed closed blocks for $cases cases"
