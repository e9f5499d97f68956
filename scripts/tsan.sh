#!/usr/bin/env bash
# Builds the core tests with ThreadSanitizer in their own folder (no window, no Qt) and runs
# them under it; the first race reported fails the run.
# Usage: scripts/tsan.sh [gtest filter]   (default: every core test, the control service's
# and the fleet's among them; e.g. 'Service*:JobRunner*' for the control service alone,
# '*Fleet*' for the fleet)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_PACKAGES[@]}"

build=${QUILLMONT_TSAN_BUILD_DIR:-$root/build-tsan}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMONT_BUILD_GUI=OFF -DQUILLMONT_SANITIZE=thread
fi
cmake --build "$build" --parallel "$(quillmont_jobs)" --target quillmont_tests

filter=${1:-'*'}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run=("$build/tests/quillmont_tests" "--gtest_filter=$filter")
# ThreadSanitizer cannot map its shadow memory under the wide address randomisation of
# newer kernels; without randomisation it always can.
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R "${run[@]}")
fi
"${run[@]}"
