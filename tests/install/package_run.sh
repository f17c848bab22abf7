#!/bin/sh
# package_run.sh <package dir> <version> <ggml version|-> <examples source dir>
# Unpacks the package into a temporary root, as dpkg would lay it out, and
# runs the tools from there.
set -eu
dir=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$dir"/compute-tools_*.deb "$tmp/root"
sh "$(dirname "$0")/run_installed.sh" "$tmp/root/usr" "$@"
