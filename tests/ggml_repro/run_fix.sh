#!/bin/sh
# Runs scripts/ggml-repro --fix for the default release with this build's
# programs and passes when every patched shader gives the result worked out
# for it: status 0 and, per case, each line of the table below in the case's
# block. The families: C(64, 2) = 2016 pairs and C(64, 3) = 41664 triples; of
# the 254 halves the two roundings differ on 128, and llvmpipe's round() takes
# them to even, so 126 keep roundf's value unpatched.
# usage: run_fix.sh <repo> <compute_bench> <backend_check> <out-dir>
set -u
repo=$1 compute_bench=$2 backend_check=$3 out=$4
rm -rf "$out"
log="$out.log"
status=0
"$repo/scripts/ggml-repro" --fix --out "$out" --compute-bench "$compute_bench" \
  --backend-check "$backend_check" >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "run_fix: scripts/ggml-repro --fix exit status $status" >&2
  exit 1
fi
# case|pattern of one line of its block (extended regex)
failures=0
while IFS='|' read -r c pattern; do
  [ -n "$c" ] || continue
  block=$(awk -v c="$c" 'index($0, c " (") == 1 { p = 1 } p && /^$/ { exit } p' "$log")
  if ! printf '%s\n' "$block" | grep -Eq "$pattern"; then
    echo "run_fix: $c has no line matching: $pattern" >&2
    failures=$((failures + 1))
  fi
done <<'TABLE'
get_rows_i32|^    unpatched +DIFFERS +1952 of 4000 elements wrong
get_rows_i32|^    patched +ok +all 4000 elements right
soft_max_large|^    patched +ok +out\[1100\] = 1, 0 NaN
soft_max_large|^    sink unpatched +ok +out\[1100\] = 0\.731059, 0 NaN
soft_max_large|^    sink pass 2 alone +DIFFERS +out\[1100\] = 0\.5, 0 NaN
soft_max_large|^    sink patched +ok +out\[1100\] = 0\.731059, 0 NaN
argmax_ties|^    patched +ok +argmax = 33 
argmax_ties|^    columns 0, 33: 33 at 8, 33 at 16, 33 at 32, 33 at 64$
argmax_ties|^    columns 8, 16: 16 at 8, 16 at 16, 16 at 32, 16 at 64$
cpy_q8_0_ties|^    away from zero +ok +qs = 127, 3, 1, -2 
cpy_q8_0_ties|^    to even +ok +qs = 127, 2, 0, -2 
argmax_ties|^      family +DIFFERS +[0-9]+ of 43680 ok; first wrong: 
argmax_ties|^      family +ok +43680 of 43680 ok; backend_check's family: the 2016 pairs and 41664 three-way ties
cpy_q8_0_ties|^      family +DIFFERS +126 of 254 ok; first wrong: -126\.5: -126, not -127 
cpy_q8_0_ties|^      family +ok +254 of 254 ok; backend_check's family: the 254 halves from -126\.5 to 126\.5 at scale 1, away from zero 
cpy_q8_0_ties|^      family +ok +254 of 254 ok; backend_check's family: the 254 halves from -126\.5 to 126\.5 at scale 1, to even 
cpy_q8_0_ties|^    to even gives the unpatched numbers because this device's round\(\) already rounds halves to even
top_k1_negative|^  fix +none needed: no fault on this release$
TABLE
[ "$failures" -eq 0 ] || exit 1
