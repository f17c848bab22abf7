#!/bin/sh
# run.sh FUZZER SEEDS REGRESSIONS WORKDIR
# Replays every input that once found a fault, then fuzzes from the seeds for
# RMS_FUZZ_SECONDS (30 by default). Any crash, sanitizer report, slow input or
# memory blow-up fails; the input is left in WORKDIR/artifacts.
set -eu
fuzzer=$1 seeds=$2 regressions=$3 work=$4
name=$(basename "$fuzzer")
seconds=${RMS_FUZZ_SECONDS:-30}
corpus="$work/corpus/$name"
mkdir -p "$corpus" "$work/artifacts"

# Inputs stay small enough for many runs a second; long lines are covered
# by the end-to-end tests.
opts="-max_len=65536 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256
-close_fd_mask=2 -artifact_prefix=$work/artifacts/$name-"

if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
  # shellcheck disable=SC2086
  "$fuzzer" $opts "$regressions"/*
fi
# shellcheck disable=SC2086
"$fuzzer" $opts -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$seeds"
