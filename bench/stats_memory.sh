#!/bin/sh
# Memory of per-pass timing: peak resident memory of 1000 and of 1000000
# timed passes of an almost empty kernel with RMS_BENCH_STATS=1, whose passes
# are recorded in chunks that reuse one command buffer and one range of
# timestamps. Goal: the larger run at most 1.1 times the smaller; the status
# is 1 when it is missed. What remains per pass is its time (8 bytes) and the
# sorted copy the statistics take. Needs GNU time.
#
#   bench/stats_memory.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe; SMALL and LARGE change the pass counts.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
export RMS_WARMUP=0
small="${SMALL:-1000}"
large="${LARGE:-1000000}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/tiny.txt" <<CONFIG
buffer o 256 zero
stage $build/bench/spin.spv 0 0
push 1
bind o
dispatch 1 1 1
CONFIG

peak() {  # peak resident KB of one run of $1 passes with statistics
  RMS_BENCH=$1 RMS_BENCH_STATS=1 /usr/bin/time -f '%M' -o "$tmp/kb" \
    "$build/compute_bench" "$tmp/tiny.txt" > "$tmp/out" 2> "$tmp/err" || {
    cat "$tmp/err" >&2
    exit 1
  }
  sed 's/^/  /' "$tmp/out" >&2
  cat "$tmp/kb"
}

few=$(peak "$small")
many=$(peak "$large")
awk -v few="$few" -v many="$many" -v s="$small" -v l="$large" 'BEGIN {
  r = many / few
  printf "peak memory with statistics: %d KB at %d passes, %d KB at %d passes: %.3f times (goal: at most 1.1)\n", few, s, many, l, r
  exit r <= 1.1 ? 0 : 1
}'
