#!/bin/sh
# install_prefix.sh <build dir> <version> <ggml version|-> <examples source dir>
# Installs the build into a temporary prefix, moves the prefix elsewhere so
# that no path recorded at install time can help, and runs the tools there.
set -eu
build=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/moved"
sh "$(dirname "$0")/run_installed.sh" "$tmp/moved" "$@"
