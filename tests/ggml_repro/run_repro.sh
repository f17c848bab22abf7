#!/bin/sh
# Runs scripts/ggml-repro for the default release with this build's programs
# and passes when it reports every case in agreement with backend_check: exit
# status 0 and one agreeing conclusion per case, none missing; then the same
# for the op cases (--ops) against backend_check --op.
# usage: run_repro.sh <repo> <compute_bench> <backend_check> <out-dir>
set -u
repo=$1 compute_bench=$2 backend_check=$3 out=$4
rm -rf "$out"
log="$out.log"
status=0
# The block of case $1 in the log $2: its heading line up to the blank line
# after it.
block() {
  awk -v c="$1" 'index($0, c " (") == 1 { p = 1 } p && /^$/ { exit } p' "$2"
}
# Reads lines "case|file|pattern" and fails unless the conclusion of each case
# in the log $1 names ggml/src/<file> at the first line matching the pattern
# (an extended regex), found here by grep in the fetched source.
names_lines() {
  while IFS='|' read -r c file pattern; do
    [ -n "$c" ] || continue
    n=$(grep -nE "$pattern" "$src/$file" | head -n1 | cut -d: -f1)
    [ -n "$n" ] || { echo "run_repro: $file has no line matching $pattern" >&2; exit 1; }
    case $(block "$c" "$1" | grep '^  conclusion: ') in
      *"ggml/src/$file:$n "*) ;;
      *) echo "run_repro: the $c conclusion does not name ggml/src/$file:$n" >&2; exit 1 ;;
    esac
  done
}
"$repo/scripts/ggml-repro" --out "$out" --compute-bench "$compute_bench" \
  --backend-check "$backend_check" >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "run_repro: scripts/ggml-repro exit status $status" >&2
  exit 1
fi
for c in get_rows_i32 soft_max_large argmax_ties cpy_q8_0_ties top_k1_negative; do
  b=$(block "$c" "$log")
  if ! printf '%s\n' "$b" | grep -q '^  agreement: the repro gives backend_check.s result$' ||
     ! printf '%s\n' "$b" | grep -q '^  conclusion: '; then
    echo "run_repro: $c has no agreeing conclusion" >&2
    exit 1
  fi
  [ -f "$out/$c/repro.txt" ] || { echo "run_repro: $out/$c/repro.txt was not written" >&2; exit 1; }
done
# the conclusions name ggml's lines by file and line number
src="$repo/.deps/ggml-src-$(sed -n 's/^DEFAULT_RELEASE=//p' "$repo/scripts/fetch-ggml")/ggml/src"
names_lines "$log" <<'TABLE'
get_rows_i32|ggml-vulkan/ggml-vulkan.cpp|ggml_vk_create_pipeline.*"get_rows_i32"
soft_max_large|ggml-vulkan/vulkan-shaders/soft_max_large2.comp|vals\[tid\] = max\(max_val, vals\[tid \+ s\]\)
soft_max_large|ggml-vulkan/vulkan-shaders/soft_max_large3.comp|vals\[tid\] = max\(max_val, vals\[tid \+ s\]\)
argmax_ties|ggml-vulkan/vulkan-shaders/argmax.comp|tmpmax\[col\] < tmpmax\[col \+ s\]
argmax_ties|ggml-cpu/vec.h|if \(max == x\[i\]\) \{ idx = i; \}
cpy_q8_0_ties|ggml-vulkan/vulkan-shaders/copy_to_quant.comp|int8_t\(round\(x0\)\)
cpy_q8_0_ties|ggml-quants.c|y\[i\]\.qs\[j\] = roundf\(x0\)
TABLE
# argmax.comp deals columns to BLOCK_SIZE slots and keeps the lower slot on a
# tie: 0 and 33 never share a slot and slot 0 wins; 8 and 16 share slot 0
# up to a block of 8 (the earlier stays), above it slot 0 (column 16) wins
for line in "    columns 0, 33: 0 at 8, 0 at 16, 0 at 32, 0 at 64" \
            "    columns 8, 16: 8 at 8, 16 at 16, 16 at 32, 16 at 64"; do
  grep -qxF "$line" "$log" || { echo "run_repro: no sweep line '$line'" >&2; exit 1; }
done
# The op cases, a run of their own: each agrees with backend_check --op, and
# the witnesses show what the shader's expression gives on them in f32:
# unary.comp's floor(x + 0.5f) turns -0 into +0, 0.49999997 + 0.5 rounds to 1
# and 2^23 + 1 + 0.5 to the even 2^23 + 2 (shown as 8.38861e+06, the shortest
# %g that reads back); step(0) is 0 here (x > 0); norm.comp's E[x²] - E[x]²
# is 16 for the offset row of 31, where the variance is 14.03. GELU's and
# GEGLU's tanh form is -inf·0 at -inf and SiLU's -inf/inf: NaN where the limit
# is 0, once a row in f32 and three times in f16 (-1e5 and -FLT_MAX are stored
# as -inf), and for GEGLU 7 number gates of 8 times 4 rows = 28 a form. The
# CPU's f32 GELU and GEGLU take 0 from -10 down (so Vulkan alone), its f16
# table and its SiLU give the NaN too (so shared).
ops_log="$out-ops.log"
status=0
"$repo/scripts/ggml-repro" --ops --out "$out" --compute-bench "$compute_bench" \
  --backend-check "$backend_check" >"$ops_log" 2>&1 || status=$?
cat "$ops_log"
[ "$status" -eq 0 ] || { echo "run_repro: scripts/ggml-repro --ops exit status $status" >&2; exit 1; }
while IFS='|' read -r c pattern; do
  [ -n "$c" ] || continue
  block "$c" "$ops_log" | grep -Eq "$pattern" || { echo "run_repro: $c has no line matching: $pattern" >&2; exit 1; }
done <<'TABLE'
op_round|^  agreement: the repro gives backend_check.s result$
op_round|^  witnesses f32  x = -0 \(at 1, 0\): expected -0, got 0; x = 0\.49999997 \(at 23, 0\): expected 0, got 1; x = 8388609 \(at 24, 0\): expected 8388609, got 8\.38861e\+06$
op_round|^  witnesses f16  x = -0 \(at 1, 0\): expected -0, got 0$
op_round|^  conclusion: fault in the shader: .*vulkan-shaders/unary\.comp:[0-9]+ `return x >= 0\.0f \? floor\(x \+ 0\.5f\)
op_step|^  agreement: the repro gives backend_check.s result$
op_step|^  witnesses f32  x = 0 \(at 0, 0\): right; x = -0 \(at 1, 0\): right$
op_step|^  conclusion: no fault on this release: 
op_norm|^  agreement: the repro gives backend_check.s result$
op_norm|^  witnesses f32  offset \(1e4 \+ the pattern\), 31 long, element 0: expected 1\.3434305, got 1\.258056[56]; 
op_norm|^  conclusion: fault in the shader: .*vulkan-shaders/norm\.comp:[0-9]+ `const float var = sum\[0\]\.y / p\.ne00 - mean \* mean;`
op_gelu|^  agreement: the repro gives backend_check.s result$
op_gelu|^  witnesses f32  x = -inf \(at 3, 0\): expected 0, got nan$
op_gelu|^  witnesses f16  x = -inf \(at 3, 0\): expected 0, got nan$
op_gelu|^  conclusion: fault in the shader: .*vulkan-shaders/unary\.comp:[0-9]+ `return 0\.5f\*x\*\(2\.0f - 2\.0f / \(exp\(2\.0f \* val\) \+ 1\.0f\)\);`
op_gelu|CPU lines at the witnesses: f32 no `NaN where a number is due`: right there, so the fault is Vulkan.s alone; f16 `NaN where a number is due` 201 times, as on Vulkan
op_geglu|^  agreement: the repro gives backend_check.s result$
op_geglu|^  witnesses f32, split a = -inf, g = 1 \(split\): expected 0, got nan$
op_geglu|^  witnesses f16, fused a = -inf, g = 1 \(fused\): expected 0, got nan$
op_geglu|^  conclusion: fault in the shader: .*vulkan-shaders/geglu\.comp:[0-9]+ `return 0\.5f\*a\*\(2\.0f - 2\.0f / \(exp\(2 \* val\) \+ 1\)\) \* b;`
op_geglu|f32, swapped no `NaN where a number is due`: right there, so the fault is Vulkan.s alone; .*f16, split `NaN where a number is due` 28 times, as on Vulkan
op_silu|^  agreement: the repro gives backend_check.s result$
op_silu|^  conclusion: fault of both back ends, shown on the shader: .*vulkan-shaders/unary\.comp:[0-9]+ `return x / \(1\.0f \+ exp\(-x\)\);`
op_silu|CPU lines at the witnesses: f32 `NaN where a number is due` 67 times, as on Vulkan: wrong the same way; f16 `NaN where a number is due` 201 times
TABLE
# the line numbers the op conclusions name are those grep finds
names_lines "$ops_log" <<'TABLE'
op_round|ggml-vulkan/vulkan-shaders/unary.comp|return x >= 0\.0f \? floor
op_norm|ggml-vulkan/vulkan-shaders/norm.comp|const float var = sum\[0\]\.y
op_gelu|ggml-vulkan/vulkan-shaders/unary.comp|return 0\.5f\*x\*\(2\.0f - 2\.0f
op_gelu|ggml-cpu/vec.h|if \(x\[i\] <= -10\.0f\) \{
op_geglu|ggml-vulkan/vulkan-shaders/geglu.comp|return 0\.5f\*a\*
op_silu|ggml-vulkan/vulkan-shaders/unary.comp|return x / \(1\.0f \+ exp\(-x\)\);
op_silu|ggml-cpu/vec.h|return x/\(1\.0f \+ expf\(-x\)\);
TABLE
