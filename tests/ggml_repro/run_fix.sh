#!/bin/sh
# Runs scripts/ggml-repro --fix for the default release with this build's
# programs and passes when every patched shader gives the result worked out
# for it: status 0 and, per case, each line of the table below in the case's
# block. The families: C(64, 2) = 2016 pairs and C(64, 3) = 41664 triples; of
# the 254 halves the two roundings differ on 128, and llvmpipe's round() takes
# them to even, so 126 keep roundf's value unpatched. get_rows_i32: one
# workgroup of 512 per 1024 columns, so only the 511 shapes of 1 to 511
# columns and the 8 of 512 hold unpatched, of 2048 + 5 x 7. soft_max_large:
# 33 + 40 + 129 rows; pass 2 keeps only blocks 0, 1, 3, 7, 15, 31, 63, 127 (mod
# 128): 6 + 6 + 9. top_k1_negative: 8 k x 48 rows, no fault on this release.
# The op cases (--ops --fix, a run of their own): roundf's rule puts every
# one of ROUND's 35 x 67 members right in f32 and f16; STEP has no fault on
# this release; the two-pass NORM gets every offset row right, and the exit
# status holds each fix to backend_check's CPU line.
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
failures=0
# Reads lines "case|pattern" (an extended regex that one line of the case's
# block in the log $1 must match) and counts those that match none.
check_blocks() {
  while IFS='|' read -r c pattern; do
    [ -n "$c" ] || continue
    block=$(awk -v c="$c" 'index($0, c " (") == 1 { p = 1 } p && /^$/ { exit } p' "$1")
    if ! printf '%s\n' "$block" | grep -Eq "$pattern"; then
      echo "run_fix: $c has no line matching: $pattern" >&2
      failures=$((failures + 1))
    fi
  done
}
check_blocks "$log" <<'TABLE'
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
get_rows_i32|^      family +DIFFERS +519 of 2083 ok; first wrong: 513 columns, 1 row: 1 of 513 elements wrong \(out\[0\]\[512\] = 0, expected 70512\)
get_rows_i32|^      family +ok +2083 of 2083 ok; backend_check's family: the 2083 shapes
soft_max_large|^      family +DIFFERS +21 of 202 ok; first wrong: 16385 columns, peak in block 2 \(column 1100\): out\[1100\] = -?nan, 1 NaN
soft_max_large|^      family +ok +202 of 202 ok; backend_check's family at the widths that take the three passes
top_k1_negative|^    family +ok +384 of 384 ok; backend_check's family: k = 1 to 8 on the 48 rows
TABLE
ops_log="$out-ops.log"
status=0
"$repo/scripts/ggml-repro" --ops --fix --out "$out" --compute-bench "$compute_bench" \
  --backend-check "$backend_check" >"$ops_log" 2>&1 || status=$?
cat "$ops_log"
if [ "$status" -ne 0 ]; then
  echo "run_fix: scripts/ggml-repro --ops --fix exit status $status" >&2
  exit 1
fi
check_blocks "$ops_log" <<'TABLE'
op_round|^    patched +op ROUND f32: 2345 of 2345 ok$
op_round|^    patched +op ROUND f16: 2345 of 2345 ok$
op_step|^  fix +none needed: no fault on this release$
op_norm|^ +witnesses: offset \(1e4 \+ the pattern\), 1 long, element 0: right; 
op_gelu|^    patched +op GELU f32: 2345 of 2345 ok$
op_gelu|^    patched +op GELU f16: 2345 of 2345 ok$
op_geglu|^    patched +op GEGLU f32, fused: 672 of 672 ok$
op_geglu|^    patched +op GEGLU f16, split: 672 of 672 ok$
op_geglu|^ +witnesses: a = -inf, g = 1 \(swapped\): right 
op_silu|^    patched +op SILU f32: 2345 of 2345 ok$
op_silu|^    patched +op SILU f16: 2345 of 2345 ok$
TABLE
if grep -q 'NOT as it must be' "$ops_log" || grep -E -A3 '^    patched +op NORM' "$ops_log" | grep -q 'NaN where'; then
  echo "run_fix: an op fix does not give what it must" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
