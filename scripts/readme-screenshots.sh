#!/usr/bin/env bash
# Remakes the pictures of the window in README.md and docs/user-guide.md (docs/screenshots/)
# from the screenshots the GUI tests save under build/screenshots/: builds the GUI tests,
# runs the tests that take these pictures, and copies them over. Run it after changing what
# they show.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/deps.sh"
quillmont_build quillmont_gui_tests
build=${QUILLMONT_BUILD_DIR:-$root/build}

# README picture <- the suite's screenshot, and the test that takes it.
pictures=(
  "live-view.png|snapshot-live-view.png|ConsoleWindow.ScreenshotsOfTheLiveViewAfterARunAndOfTheDiagnosticsTab"
  "diagnostics.png|snapshot-diagnostics.png|ConsoleWindow.ScreenshotsOfTheLiveViewAfterARunAndOfTheDiagnosticsTab"
  "fleet-status.png|fleet-status-tiles-Graphite.png|FleetWindow.ScreenshotsOfTheCardAndTheTab"
  "safety-card.png|card_safety.png|CardsWindow.PerformanceCardFixedRowsAndMenus"
  "pools-card.png|pool_card_three_rows_Graphite.png|PoolsWindow.ScreenshotsWithThreeRowsAndEmptyInGraphiteAndCrimson"
  "firmware-card.png|firmware-card-inspected-Graphite.png|FirmwareWindow.ScreenshotsAfterAnInspectionAndAPackage"
  "settings-not-saved.png|settings_not_saved_compact.png|UnsavableForm.TheSidebarSaysSoUnderItsTabsUntilTheNextGoodSave"
)
filter=""
for entry in "${pictures[@]}"; do
  IFS='|' read -r _ shot test <<<"$entry"
  rm -f "$build/screenshots/$shot"  # never an earlier run's picture
  filter+="${filter:+:}$test"
done
# The tests' miners and webhooks are on loopback: never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
QT_QPA_PLATFORM=offscreen "$build/tests/quillmont_gui_tests" --gtest_filter="$filter"

mkdir -p "$root/docs/screenshots"
for entry in "${pictures[@]}"; do
  IFS='|' read -r picture shot _ <<<"$entry"
  cp "$build/screenshots/$shot" "$root/docs/screenshots/$picture"
  echo "docs/screenshots/$picture <- build/screenshots/$shot"
done
