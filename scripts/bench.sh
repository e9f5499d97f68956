#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: scripts/bench.sh [NAME]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_PACKAGES[@]}"
build="$root/build-bench"
# Configured on every run, so that a folder made with other options takes these. The
# window library is built too: the graph benchmark paints with Qt (offscreen).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMONT_BENCH=ON \
  -DQUILLMONT_BUILD_GUI=ON -DQUILLMONT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(quillmont_jobs)"
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  if [ $# -eq 0 ] || [ "$(basename "$exe")" = "$1" ]; then "$exe"; fi
done
