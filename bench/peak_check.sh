#!/bin/sh
# `compute_bench peak` against a hand-written copy kernel run through a
# config over buffers of the same size, and the host's memcpy bandwidth
# beside them (on llvmpipe the device's memory is the host's). The two copy
# figures should agree within the noise; prints both and their ratio.
#
#   bench/peak_check.sh [build-dir]
#
# RMS_DEVICE defaults to llvmpipe; MIB (default 64) sets the buffer size.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export RMS_DEVICE="${RMS_DEVICE-llvmpipe}"
mib="${MIB:-64}"
bytes=$((mib * 1024 * 1024))

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/copy.txt" <<CONFIG
buffer a $bytes zero
buffer b $bytes zero
stage $build/bench/copy.spv 0 0
bind a b
dispatch $((bytes / 16 / 256)) 1 1
bytes $((2 * bytes))
CONFIG

echo "buffers of $mib MiB (load average $(cut -d' ' -f1-3 /proc/loadavg))"
XDG_CACHE_HOME="$tmp" RMS_PEAK_BYTES=$bytes RMS_WARMUP=3 "$build/compute_bench" peak > "$tmp/peak" 2> "$tmp/err" || {
  cat "$tmp/err" >&2
  exit 1
}
cat "$tmp/peak"
grep 'noise target' "$tmp/err" || true
RMS_BENCH=auto RMS_WARMUP=3 XDG_CACHE_HOME="$tmp" "$build/compute_bench" "$tmp/copy.txt" > "$tmp/copy" 2> "$tmp/err" || {
  cat "$tmp/err" >&2
  exit 1
}
grep -E '^(stats|ci|throughput)' "$tmp/copy" | sed 's/^/copy kernel: /'
grep 'noise target' "$tmp/err" || true
"$build/bench/host_bandwidth" "$mib"
peak_copy=$(awk '$1 == "peak" { print $9 }' "$tmp/peak")
kernel_copy=$(awk '$1 == "throughput" { print $2 }' "$tmp/copy")
awk -v p="$peak_copy" -v k="$kernel_copy" 'BEGIN { printf "copy: peak %.3f GB/s, config kernel %.3f GB/s, ratio %.3f\n", p, k, k / p }'
