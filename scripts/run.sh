#!/usr/bin/env bash
# Installs what the build needs, builds the program (only its own target: the tests are
# scripts/test.sh's) and starts Quillmont Controller.
# Arguments are passed to the program (for example --smoke-test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/deps.sh"
quillmont_build quillmont
build=${QUILLMONT_BUILD_DIR:-$here/../build}
exec "$build/quillmont" "$@"
