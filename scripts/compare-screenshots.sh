#!/usr/bin/env bash
# Compares the GUI suite's screenshots of two builds pixel by pixel, to show that a change
# left the window as it was (or where it did not).
#
#   scripts/compare-screenshots.sh save NAME        copies build/screenshots/ to build/screenshots-NAME/
#   scripts/compare-screenshots.sh BEFORE AFTER [BEFORE2]
#       compares build/screenshots-BEFORE/ (or any folder) with AFTER; changed pixels painted
#       red go to build/screenshots-diff/. BEFORE2, a second run of the old build, marks what
#       differs from run to run (clock times, temporary folder names) as noise.
# Make the screenshots first with the GUI suite (scripts/test.sh, or
# build/tests/quillmont_gui_tests with QT_QPA_PLATFORM=offscreen).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
build=${QUILLMONT_BUILD_DIR:-$root/build}

folder() {
  if [ -d "$1" ]; then echo "$1"; else echo "$build/screenshots-$1"; fi
}

if [ $# -eq 2 ] && [ "$1" = save ]; then
  rm -rf "$build/screenshots-$2"
  cp -r "$build/screenshots" "$build/screenshots-$2"
  echo "saved $(ls "$build/screenshots-$2" | wc -l) screenshots as $build/screenshots-$2"
  exit 0
fi
if [ $# -ne 2 ] && [ $# -ne 3 ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
cmake --build "$build" --parallel "$(quillmont_jobs)" --target screenshot_diff >/dev/null
rm -rf "$build/screenshots-diff"
QT_QPA_PLATFORM=offscreen "$build/tests/screenshot_diff" "$(folder "$1")" "$(folder "$2")" \
  "$build/screenshots-diff" ${3:+"$(folder "$3")"}
