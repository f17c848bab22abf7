#!/bin/sh
# package_build.sh <cpack> <build dir> <output dir>
# Builds the Debian package from the build tree into an emptied output dir.
set -eu
cpack=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; exit 1; }
set -- "$out"/compute-tools_*.deb
[ -f "$1" ] && [ $# = 1 ] || { echo "FAIL: no single package in $out"; ls -l "$out"; exit 1; }
# the staging tree is a second copy of everything; the package is enough
rm -rf "$out/_CPack_Packages"
