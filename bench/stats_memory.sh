#!/bin/sh
# What the n + 1 timestamp queries of RMS_BENCH_STATS cost in memory: peak
# resident memory of 100000 timed passes of an almost empty kernel with and
# without statistics, and the difference per pass. Needs GNU time.
#
#   bench/stats_memory.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe; PASSES changes the pass count.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
export RMS_WARMUP=0
passes="${PASSES:-100000}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/tiny.txt" <<CONFIG
buffer o 256 zero
stage $build/bench/spin.spv 0 0
push 1
bind o
dispatch 1 1 1
CONFIG

peak() {  # peak resident KB of one run with RMS_BENCH_STATS=$1
  RMS_BENCH=$passes RMS_BENCH_STATS=$1 /usr/bin/time -f '%M' -o "$tmp/kb" \
    "$build/compute_bench" "$tmp/tiny.txt" > "$tmp/out" 2> "$tmp/err" || {
    cat "$tmp/err" >&2
    exit 1
  }
  sed 's/^/  /' "$tmp/out" >&2
  cat "$tmp/kb"
}

without=$(peak 0)
with=$(peak 1)
echo "$passes passes: peak $without KB without statistics, $with KB with them," \
     "$(( (with - without) * 1024 / passes )) bytes per pass"
