#!/bin/sh
# How steady RMS_BENCH_STATS' median is next to the mean: five separate runs
# of 30 timed passes of a kernel of about 5 ms per pass (spin.comp), then the
# max/min ratio over the five runs of the medians and of the means.
# Goal: the medians' ratio at most 1.05; the status is 1 when it is missed.
#
#   bench/stats_stability.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe. SPIN_GROUPS (default 64 workgroups of 64)
# and SPIN_STEPS (hexadecimal push word, default 2000 = 8192 steps, at most
# ffff on llvmpipe) size the kernel for another machine or device.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
runs=5
passes=30

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
. "$root/bench/spin_config.sh"

echo "spin: $groups workgroups of 64, 0x$steps steps each; $runs runs of $passes passes" \
     "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
: > "$tmp/figures"
i=1
while [ "$i" -le "$runs" ]; do
  RMS_BENCH=$passes RMS_BENCH_STATS=1 "$build/compute_bench" "$tmp/spin.txt" > "$tmp/out" 2> "$tmp/err" || {
    cat "$tmp/err" >&2
    exit 1
  }
  # bench <mean>, then stats passes <n> min <µs> median <µs> max <µs> noise <pct>%
  mean=$(awk '$1 == "bench" { print $2 }' "$tmp/out")
  stats=$(grep '^stats ' "$tmp/out")
  echo "run $i: mean $mean µs, $stats"
  echo "$stats" | awk -v mean="$mean" '{ print $7, mean }' >> "$tmp/figures"
  i=$((i + 1))
done

awk '
  NR == 1 { lo_med = hi_med = $1; lo_mean = hi_mean = $2 }
  {
    if ($1 < lo_med) lo_med = $1; if ($1 > hi_med) hi_med = $1
    if ($2 < lo_mean) lo_mean = $2; if ($2 > hi_mean) hi_mean = $2
  }
  END {
    med = lo_med > 0 ? hi_med / lo_med : 0
    mean = lo_mean > 0 ? hi_mean / lo_mean : 0
    printf "max/min of the medians %.3f, of the means %.3f (goal for the medians: at most 1.05)\n", med, mean
    exit (med > 0 && med <= 1.05) ? 0 : 1
  }' "$tmp/figures"
