#!/bin/sh
# fetch_ggml_test.sh <source dir>
# scripts/fetch-ggml refuses what it cannot check, before fetching anything,
# and its release table is well formed. Needs no network.
set -u
src=$1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# arguments | status | the one stderr line starts with
while IFS='|' read -r args want_status want_err; do
  # shellcheck disable=SC2086 # the arguments are words
  "$src/scripts/fetch-ggml" $args >"$out" 2>"$err"
  status=$?
  [ "$status" -eq "$want_status" ] || fail "'$args': status $status, expected $want_status"
  [ ! -s "$out" ] || fail "'$args': standard output: $(cat "$out")"
  [ "$(wc -l <"$err")" -eq 1 ] || fail "'$args': not one line on standard error: $(cat "$err")"
  case "$(cat "$err")" in
    "$want_err"*) ;;
    *) fail "'$args': standard error: $(cat "$err")" ;;
  esac
  # a refused release gets no prefix
  case "$args" in
    *" "*) ;;
    *) [ ! -e "$src/.deps/ggml-$args" ] || fail "'$args': left $src/.deps/ggml-$args" ;;
  esac
done <<'ROWS'
9.9.9|1|fetch-ggml: unknown release '9.9.9': add a line '<release> <ggml version> <node-llama-cpp integrity> <@node-llama-cpp/linux-x64-vulkan integrity>' to scripts/ggml-releases.txt
3.22|1|fetch-ggml: unknown release '3.22': add a line
0.29.0|1|fetch-ggml: unknown release '0.29.0': add a line
3.22.3 3.22.1|1|fetch-ggml: usage: scripts/fetch-ggml [<release>]
ROWS

# The table: four fields a line, releases unique, ggml versions x.y.z,
# integrity strings of a whole sha512, and the default among the releases.
table=$src/scripts/ggml-releases.txt
lines=$(grep -v '^#' "$table" | grep -c .)
[ "$lines" -gt 0 ] || fail "no releases in the table"
grep -v '^#' "$table" | grep . | while read -r rel ver s1 s2 extra; do
  [ -z "$extra" ] && [ -n "$s2" ] || echo "FAIL: $rel: not four fields"
  echo "$ver" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' || echo "FAIL: $rel: ggml version '$ver'"
  for sri in "$s1" "$s2"; do
    case "$sri" in
      sha512-*) n=$(printf '%s' "${sri#sha512-}" | base64 -d 2>/dev/null | wc -c)
                [ "$n" -eq 64 ] || echo "FAIL: $rel: '$sri' is not 64 bytes" ;;
      *) echo "FAIL: $rel: '$sri' is no sha512 integrity string" ;;
    esac
  done
done | grep FAIL && fails=$((fails + 1))
dups=$(grep -v '^#' "$table" | awk 'NF { print $1 }' | sort | uniq -d)
[ -z "$dups" ] || fail "releases listed twice: $dups"
default=$(sed -n 's/^DEFAULT_RELEASE=//p' "$src/scripts/fetch-ggml")
awk -v d="$default" '$1 == d { found = 1 } END { exit !found }' "$table" ||
  fail "the default release '$default' is not in the table"

[ "$fails" -eq 0 ] && echo "ok" || exit 1
