#!/bin/sh
# bench/backend_check_speed.sh <baseline backend_check> <candidate backend_check> [max ratio]
#
# Times full runs of both programs (all their cases on device 0) with
# hyperfine and fails when the candidate is slower than max ratio (default
# 1.1) times the baseline. On a shared machine the load drifts, so the two
# are timed in ROUNDS (default 7) short alternating hyperfine batches of RUNS
# (default 10) runs each, and the verdict is the median of the per-round
# ratios of the mean times. Build the baseline from the commit and ggml to
# compare against, in a build directory of its own.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 <baseline> <candidate> [max-ratio]" >&2; exit 2; }
base=$1 cand=$2 limit=${3:-1.1}
command -v hyperfine >/dev/null 2>&1 || { echo "$0: hyperfine is needed (Debian package hyperfine)" >&2; exit 2; }
GGML_VK_VISIBLE_DEVICES=${GGML_VK_VISIBLE_DEVICES-0}
export GGML_VK_VISIBLE_DEVICES

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
round=1
while [ "$round" -le "${ROUNDS:-7}" ]; do
  # exit statuses are case counts, not failures
  hyperfine -N -i --style none --warmup 2 --runs "${RUNS:-10}" --export-csv "$dir/$round.csv" \
    -n baseline "$base" -n candidate "$cand" >/dev/null 2>&1
  awk -F, -v round="$round" '
    NR > 1 { mean[$1] = $2 }
    END { printf "round %d: baseline %.1f ms, candidate %.1f ms, ratio %.3f\n", round,
                 1000 * mean["baseline"], 1000 * mean["candidate"], mean["candidate"] / mean["baseline"] }
  ' "$dir/$round.csv" | tee -a "$dir/rounds"
  round=$((round + 1))
done
sort -t' ' -k10,10g "$dir/rounds" | awk -v limit="$limit" '
  { ratio[NR] = $10 }
  END {
    m = int((NR + 1) / 2)
    printf "median ratio %.3f over %d rounds (limit %s)\n", ratio[m], NR, limit
    exit !(ratio[m] <= limit)
  }'
