#!/bin/sh
# bench/backend_check_families.sh [backend_check] [limit seconds]
#
# Times each case family (`backend_check --family <case>`) and all of them
# together on device 0 with hyperfine, RUNS (default 3) runs each, and fails
# when all of them together take longer than the limit (default 60 s) on
# average. Each time includes opening the back ends, about 0.1 s on llvmpipe.
set -eu
prog=${1:-build/backend_check} limit=${2:-60}
command -v hyperfine >/dev/null 2>&1 || { echo "$0: hyperfine is needed (Debian package hyperfine)" >&2; exit 2; }
GGML_VK_VISIBLE_DEVICES=${GGML_VK_VISIBLE_DEVICES-0}
export GGML_VK_VISIBLE_DEVICES

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
set --
for f in $("$prog" --list); do
  set -- "$@" -n "$f" "$prog --family $f"
done
# exit statuses are family counts, not failures
hyperfine -N -i --style none --warmup 1 --runs "${RUNS:-3}" --export-csv "$dir/times.csv" \
  "$@" -n all "$prog --family" >/dev/null 2>&1
awk -F, -v limit="$limit" '
  NR > 1 { printf "%-16s %7.2f s\n", $1, $2; if ($1 == "all") all = $2 }
  END { printf "all of them: %.2f s (limit %s s)\n", all, limit; exit !(all <= limit) }
' "$dir/times.csv"
