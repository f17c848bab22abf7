#!/bin/sh
# bench/backend_check_speed.sh <baseline backend_check> <candidate backend_check> [max ratio]
#
# Times a full run of both programs (all seven cases on device 0) with
# hyperfine and fails when the candidate's mean is above max ratio (default
# 1.1) times the baseline's. Build the baseline from the commit and ggml to
# compare against, in a build directory of its own.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 <baseline> <candidate> [max-ratio]" >&2; exit 2; }
base=$1 cand=$2 limit=${3:-1.1}
command -v hyperfine >/dev/null 2>&1 || { echo "$0: hyperfine is needed (Debian package hyperfine)" >&2; exit 2; }
GGML_VK_VISIBLE_DEVICES=${GGML_VK_VISIBLE_DEVICES-0}
export GGML_VK_VISIBLE_DEVICES

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
# exit statuses are case counts, not failures
hyperfine -N -i --warmup 5 --runs "${RUNS:-40}" --export-csv "$csv" \
  -n baseline "$base" -n candidate "$cand" >&2
awk -F, -v limit="$limit" '
  NR > 1 { mean[$1] = $2; sd[$1] = $3 }
  END {
    ratio = mean["candidate"] / mean["baseline"]
    printf "baseline %.1f ms ± %.1f, candidate %.1f ms ± %.1f, ratio %.3f (limit %s)\n",
           1000 * mean["baseline"], 1000 * sd["baseline"], 1000 * mean["candidate"], 1000 * sd["candidate"], ratio, limit
    exit !(ratio <= limit)
  }' "$csv"
