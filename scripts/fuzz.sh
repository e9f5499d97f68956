#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs one of them on its seed corpus: scripts/fuzz.sh TARGET [SECONDS]
# TARGET is a file name under fuzz/ without "_fuzz.cpp" (e.g. stock_parser).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_PACKAGES[@]}" "${QUILLMONT_FUZZ_PACKAGES[@]}"
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
build="$root/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMONT_FUZZ=ON -DQUILLMONT_BUILD_GUI=OFF -DQUILLMONT_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
fi
cmake --build "$build" --parallel "$(quillmont_jobs)" --target "${target}_fuzz"
corpus="$root/fuzz/corpus/$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus/." "$work/" 2>/dev/null || true
"$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "$work"
