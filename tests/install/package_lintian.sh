#!/bin/sh
# package_lintian.sh <package dir>
# Debian's package checker must find no error and no warning but those kept:
#   maintscript-calls-ldconfig  CPack adds ldconfig to postinst and postrm for
#                               any shared object under /usr/lib; the private
#                               directory is not in ld.so's path, so the call
#                               is harmless.
set -eu
lintian --fail-on error,warning --suppress-tags maintscript-calls-ldconfig "$1"/compute-tools_*.deb
