#!/bin/sh
# run_example.sh <compute_bench> <examples build dir> <config> <expected stdout>
# Runs one example on llvmpipe and compares its dump with the expected lines.
set -eu
prog=$1 dir=$2 config=$3 expected=$4
out=$(cd "$dir" && RMS_DEVICE=llvmpipe ASAN_OPTIONS=detect_leaks=0 "$prog" "$config" 2>/dev/null)
printf '%s\n' "$out" | diff -u "$expected" - 
