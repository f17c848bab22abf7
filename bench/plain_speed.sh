#!/bin/sh
# bench/plain_speed.sh <baseline compute_bench> <candidate compute_bench> [max ratio]
#
# A run without auto mode, cold passes or throughput lines is not slower
# than before them: whole runs of an ordinary dump (examples/vector_add.txt)
# and of RMS_BENCH=200 on the spin kernel, timed with hyperfine in ROUNDS
# (default 7) short alternating batches of RUNS (default 10) runs each; the
# verdict per kind of run is the median of the per-round ratios of the mean
# times, and the status is 1 when either is over max ratio (default 1.03).
# Build the baseline from the commit to compare against, in a build
# directory of its own (`cmake --build <dir> --target compute_bench`).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 <baseline> <candidate> [max-ratio]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
base=$(realpath "$1") cand=$(realpath "$2") limit=${3:-1.03}
command -v hyperfine >/dev/null 2>&1 || { echo "$0: hyperfine is needed (Debian package hyperfine)" >&2; exit 2; }
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
spin="$(dirname "$cand")/bench/spin.spv"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$root"/examples/vector_add* "$dir/"
cat > "$dir/spin.txt" <<CONFIG
buffer o 256 zero
stage $spin 0 0
push 100
bind o
dispatch 4 1 1
CONFIG

status=0
for kind in dump bench; do
  case $kind in
    dump) args="vector_add.txt" env="" ;;
    bench) args="spin.txt" env="RMS_BENCH=200" ;;
  esac
  : > "$dir/rounds"
  round=1
  while [ "$round" -le "${ROUNDS:-7}" ]; do
    (cd "$dir" && env $env hyperfine -N --style none --warmup 2 --runs "${RUNS:-10}" \
      --export-csv "$dir/$round.csv" -n baseline "$base $args" -n candidate "$cand $args" >/dev/null 2>&1)
    awk -F, -v round="$round" -v kind="$kind" '
      NR > 1 { mean[$1] = $2 }
      END { printf "%s round %d: baseline %.1f ms, candidate %.1f ms, ratio %.3f\n", kind, round,
                   1000 * mean["baseline"], 1000 * mean["candidate"], mean["candidate"] / mean["baseline"] }
    ' "$dir/$round.csv" | tee -a "$dir/rounds"
    round=$((round + 1))
  done
  sort -t' ' -k11,11g "$dir/rounds" | awk -v limit="$limit" -v kind="$kind" '
    { ratio[NR] = $11 }
    END {
      m = int((NR + 1) / 2)
      printf "%s: median ratio %.3f over %d rounds (limit %s)\n", kind, ratio[m], NR, limit
      exit !(ratio[m] <= limit)
    }' || status=1
done
exit $status
