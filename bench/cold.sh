#!/bin/sh
# RMS_BENCH_COLD=1 against warm passes on a kernel that reads a buffer small
# enough for the caches (1 MiB by default): warm, it finds its data there;
# cold, a flush over a larger scratch buffer has pushed it out first. Pairs
# of runs, warm and cold alternating, each RMS_BENCH=$PASSES with statistics;
# prints each pair's medians and the median of the cold/warm ratios.
# Goal: cold measurably slower, the median ratio at least 1.05; the status
# is 1 when it is missed. Needs GNU time.
#
#   bench/cold.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe; KIB (buffer size), PAIRS (default 7) and
# PASSES (default 300) change the run.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
kib="${KIB:-1024}"
pairs="${PAIRS:-7}"
passes="${PASSES:-300}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/read.txt" <<CONFIG
buffer src $((kib * 1024)) zero
buffer o 4096 zero
stage $build/bench/read.spv 0 0
bind src o
dispatch $((kib * 1024 / 16 / 256)) 1 1
bytes $((kib * 1024))
CONFIG

median() {  # "<median µs> <wall s>" of one run; $1: RMS_BENCH_COLD
  RMS_BENCH=$passes RMS_BENCH_STATS=1 RMS_BENCH_COLD=$1 XDG_CACHE_HOME="$tmp" \
    /usr/bin/time -f '%e' -o "$tmp/wall" "$build/compute_bench" "$tmp/read.txt" > "$tmp/out" 2> "$tmp/err" || {
    cat "$tmp/err" >&2
    exit 1
  }
  echo "$(awk '$1 == "stats" { print $7 }' "$tmp/out") $(cat "$tmp/wall")"
}

echo "read of $kib KiB, $pairs pairs of $passes passes (load average $(cut -d' ' -f1-3 /proc/loadavg))"
: > "$tmp/ratios"
i=1
while [ "$i" -le "$pairs" ]; do
  set -- $(median 0) $(median 1)
  echo "pair $i: warm median $1 µs ($2 s), cold median $3 µs ($4 s)"
  awk -v w="$1" -v c="$3" 'BEGIN { printf "%.6f\n", c / w }' >> "$tmp/ratios"
  i=$((i + 1))
done
sort -n "$tmp/ratios" | awk '
  { r[NR] = $1 }
  END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "cold/warm median ratio %.3f over %d pairs (goal: at least 1.05)\n", m, NR
    exit m >= 1.05 ? 0 : 1
  }'
