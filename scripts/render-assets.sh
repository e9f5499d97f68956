#!/usr/bin/env bash
# Draws the program's icon (assets/icon.ico, assets/icon.png) and the header badge's
# animated logo (assets/orvix-logo-animated.gif) with the quillmont_render_assets tool,
# built in the usual build folder. Commit the files it writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_install_packages "${QUILLMONT_PACKAGES[@]}"
build=${QUILLMONT_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel "$(quillmont_jobs)" --target quillmont_render_assets
"$build/scripts/render_assets/quillmont_render_assets" "$root/assets"
ls -l "$root/assets"
