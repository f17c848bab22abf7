#!/bin/sh
# run_installed.sh <prefix> <version> <ggml version|-> <examples source dir>
# Runs the tools of an installed tree (a `cmake --install` prefix, or usr/ of
# an unpacked package) as a user would: from an empty directory elsewhere,
# with an empty environment but for the device choice. "-" for the ggml
# version: the tree has no backend_check.
set -u
prefix=$1 version=$2 ggml=$3 examples=$4
plot_fixture=$(cd "$(dirname "$0")/../plot/fixtures" && pwd)/two_axes.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# run <name> <program> <args>...: runs the program in the empty directory with
# no environment beyond "$run_env"; leaves $work/<name>.out, .err and status.
run() {
  name=$1
  shift
  mkdir -p "$work/cwd"
  (cd "$work/cwd" && env -i PATH=/usr/bin:/bin $run_env "$@" >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.status"
}
status() { cat "$work/$1.status"; }
show() {
  echo "--- $1: status $(status "$1"), stdout ---"; cat "$work/$1.out"
  echo "--- stderr ---"; cat "$work/$1.err"
}

# Files the tree must hold.
for f in bin/compute_bench bin/compute_bench_plot share/man/man1/compute_bench.1.gz \
         share/man/man1/compute_bench_plot.1.gz \
         share/doc/compute-tools/README.md share/doc/compute-tools/tuning.md \
         share/doc/compute-tools/copyright \
         share/doc/compute-tools/changelog.gz share/doc/compute-tools/examples/vector_add.comp \
         lib/compute_tools/compute_bench_glsl.so; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

run_env=""
run version "$prefix/bin/compute_bench" --version
[ "$(cat "$work/version.out")" = "compute_bench $version" ] && [ "$(status version)" = 0 ] ||
  { fail "compute_bench --version"; show version; }

run_env="RMS_DEVICE=llvmpipe"
run caps "$prefix/bin/compute_bench" caps
grep -Eqx 'subgroups min [0-9]+ max [0-9]+ size [0-9]+ control [01] full [01]' "$work/caps.out" &&
  [ "$(wc -l <"$work/caps.out")" = 1 ] && [ "$(status caps)" = 0 ] || { fail "caps"; show caps; }

# The built-in kernels are inside the program: peak runs from the tree alone
# and keeps its figures in the cache directory it is given.
run_env="RMS_DEVICE=llvmpipe RMS_PEAK_BYTES=65536 RMS_BENCH_TIME=0.1 RMS_WARMUP=0 XDG_CACHE_HOME=$work/cache"
run peak "$prefix/bin/compute_bench" peak
grep -Eqx 'peak read [0-9]+\.[0-9]{3} GB/s write [0-9]+\.[0-9]{3} GB/s copy [0-9]+\.[0-9]{3} GB/s fma [0-9]+\.[0-9]{3} GFLOP/s' \
  "$work/peak.out" && [ "$(status peak)" = 0 ] && ls "$work"/cache/compute_bench/peak-*.json >/dev/null 2>&1 ||
  { fail "peak"; show peak; }
run_env="RMS_DEVICE=llvmpipe"

# compute_bench plot runs the program installed beside it, which draws a
# heat map of a fixed document with its fastest cell (tests/plot/).
run plot "$prefix/bin/compute_bench" plot "$plot_fixture" -o "$work/plot.svg"
[ "$(status plot)" = 0 ] && [ "$(cat "$work/plot.out")" = "$work/plot.svg" ] &&
  grep -q 'fastest: WG=128 EPT=4 (median 9.750 us)' "$work/plot.svg" || { fail "plot"; show plot; }

# Every example, run in the installed examples folder (configs name their
# files relatively), against the dumps in examples/expected/.
for expected in "$examples"/expected/*.out; do
  name=$(basename "$expected" .out)
  (cd "$prefix/share/doc/compute-tools/examples" &&
   env -i PATH=/usr/bin:/bin RMS_DEVICE=llvmpipe "$prefix/bin/compute_bench" "$name.txt" \
     >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.status"
  { diff -u "$expected" "$work/$name.out" && [ "$(status "$name")" = 0 ]; } ||
    { fail "example $name"; show "$name"; }
done

# The manual pages render without a warning from groff.
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

if [ "$ggml" != - ]; then
  for f in bin/backend_check share/man/man1/backend_check.1.gz lib/compute_tools/LICENSE \
           lib/compute_tools/libggml-base.so lib/compute_tools/libggml-cpu.so \
           lib/compute_tools/libggml-vulkan.so; do
    [ -f "$prefix/$f" ] && [ ! -L "$prefix/$f" ] || fail "$f is not installed as a file"
  done
  runpath=$(readelf -d "$prefix/bin/backend_check" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/compute_tools' ] || fail "backend_check's run path is '$runpath'"

  # Every ggml library resolves inside the tree, through the run path alone.
  run_env="LD_TRACE_LOADED_OBJECTS=1"
  run libs "$prefix/bin/backend_check"
  real_prefix=$(cd "$prefix" && pwd -P)
  for lib in libggml-base.so libggml-cpu.so libggml-vulkan.so; do
    path=$(sed -n "s/^[[:space:]]*$lib => \([^ ]*\) .*/\1/p" "$work/libs.out")
    case "$(realpath "$path" 2>/dev/null)" in
      "$real_prefix"/lib/compute_tools/$lib) ;;
      *) fail "$lib resolves to '$path'"; show libs ;;
    esac
  done

  run_env=""
  run bc_version "$prefix/bin/backend_check" --version
  [ "$(cat "$work/bc_version.out")" = "backend_check $version (ggml $ggml)" ] &&
    [ "$(status bc_version)" = 0 ] || { fail "backend_check --version"; show bc_version; }

  # The whole report: a block for each case --list names, each with its
  # Vulkan line and closed by an empty line, and an exit status that counts
  # the Vulkan lines that differ.
  run list "$prefix/bin/backend_check" --list
  cases=$(grep -c '^[a-z0-9_]*$' "$work/list.out")
  [ "$(status list)" = 0 ] && [ "$cases" -gt 0 ] && [ "$cases" = "$(wc -l <"$work/list.out")" ] ||
    { fail "backend_check --list"; show list; }
  run_env="GGML_VK_VISIBLE_DEVICES=0 RMS_DEVICE=llvmpipe"
  run report "$prefix/bin/backend_check"
  vk=$(grep -c '^  Vulkan  ' "$work/report.out")
  cpu=$(grep -c '^  CPU     ' "$work/report.out")
  closed=$(grep -c '^$' "$work/report.out")
  differs=$(grep -c '^  Vulkan  DIFFERS ' "$work/report.out")
  head -n 1 "$work/report.out" | grep -q '^Vulkan device 0: ' && [ "$vk" = "$cases" ] &&
    [ "$cpu" -le "$cases" ] && [ "$closed" = $((cases + 1)) ] &&
    [ "$(status report)" = "$differs" ] || { fail "backend_check report"; show report; }
fi

exit $failed
