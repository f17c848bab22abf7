#!/bin/sh
# package_depends.sh <package dir>
# The package's Depends: the libraries dpkg-shlibdeps found the programs
# linked against, the Vulkan driver alternative, Python with matplotlib for
# compute_bench_plot, and never ggml, whose libraries the package carries
# itself.
set -eu
deb=$(echo "$1"/compute-tools_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
failed=0
# one entry per line, versions dropped: "libc6 (>= 2.34)" -> "libc6"
entries=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/([^)]*)//g; s/^ *//; s/ *$//')
want="mesa-vulkan-drivers | vulkan-icd
python3
python3-matplotlib
libc6
libstdc++6
libgcc-s1
libvulkan1"
printf '%s\n' "$want" | while IFS= read -r w; do
  printf '%s\n' "$entries" | grep -Fqx "$w" || { echo "FAIL: no '$w' in Depends"; exit 1; }
done || failed=1
# dpkg-shlibdeps writes versioned entries for what it found
printf '%s\n' "$depends" | grep -q 'libvulkan1 (>= [0-9]' || { echo "FAIL: libvulkan1 has no version"; failed=1; }
case "$depends" in
  *ggml*) echo "FAIL: Depends names ggml"; failed=1 ;;
esac
exit $failed
