#!/usr/bin/env bash
# Installs what the build needs, checks the sources' format, builds, runs the whole test
# suite, runs the real program under the Orca screen reader, then the core tests under
# ThreadSanitizer, and checks that the Windows branches of the platform layers still compile.
# QUILLMONT_JOBS caps the parallel jobs of the builds and of CTest (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/deps.sh"
bash "$here/check-format.sh"
quillmont_build
build=${QUILLMONT_BUILD_DIR:-$here/../build}
# The locale tests switch to a decimal-comma locale; make sure it exists so they run.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || echo "de_DE.UTF-8 not available: locale tests skip"
fi
# Loopback tests must never go through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(quillmont_jobs)"
bash "$here/orca-check.sh"
bash "$here/tsan.sh"
bash "$here/check-windows.sh"
