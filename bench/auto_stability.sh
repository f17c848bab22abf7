#!/bin/sh
# How steady RMS_BENCH=auto's median is: five separate runs on the spin
# kernel of stats_stability.sh (about 5 ms a pass on llvmpipe), each timed
# until the median's 95 % interval is within RMS_BENCH_NOISE (default 1 %)
# or RMS_BENCH_TIME (default 10 s) is spent. Prints each run's median,
# interval and pass count, then the max/min ratio of the medians.
# Goal on a quiet machine: at most 1.03; the status is 1 when it is missed.
#
#   bench/auto_stability.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe; SPIN_GROUPS and SPIN_STEPS as in
# stats_stability.sh.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
runs=5

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
. "$root/bench/spin_config.sh"

echo "spin: $groups workgroups of 64, 0x$steps steps each; $runs runs of RMS_BENCH=auto" \
     "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
: > "$tmp/medians"
i=1
while [ "$i" -le "$runs" ]; do
  RMS_BENCH=auto "$build/compute_bench" "$tmp/spin.txt" > "$tmp/out" 2> "$tmp/err" || {
    cat "$tmp/err" >&2
    exit 1
  }
  # stats passes <n> min <µs> median <µs> ...; ci <low> <high>
  passes=$(awk '$1 == "stats" { print $3 }' "$tmp/out")
  median=$(awk '$1 == "stats" { print $7 }' "$tmp/out")
  ci=$(awk '$1 == "ci" { print $2 " .. " $3 }' "$tmp/out")
  note=$(grep 'noise target' "$tmp/err" || true)
  echo "run $i: median $median µs, interval $ci, $passes passes${note:+ ($note)}"
  echo "$median" >> "$tmp/medians"
  i=$((i + 1))
done

awk '
  NR == 1 { lo = hi = $1 }
  { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END {
    r = lo > 0 ? hi / lo : 0
    printf "max/min of the medians %.3f (goal: at most 1.03)\n", r
    exit (r > 0 && r <= 1.03) ? 0 : 1
  }' "$tmp/medians"
