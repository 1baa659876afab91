#!/usr/bin/env bash
# Takes the README's pictures of the window UI: the launcher's progress
# window part-way through a download and the installer's folder settings
# pane of a first installation. The windowed tests do the driving, each on
# a private X server (Xvfb) they start themselves; the window UI saves each
# window as it is drawn (TSL_UI_SCREENSHOT_DIR).
# Usage: screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$root/docs/screenshots"

cmake --build "$build" --target launcher_integration_tests preparing_integration_tests >/dev/null

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
export TSL_UI_SCREENSHOT_DIR="$shots"
"$build/Tests/launcher/launcher_integration_tests" \
  --gtest_filter='LauncherWindowTest.CloseBoxAsksReturnSaysNoAndYesCancels' >"$shots/launcher.log" 2>&1 ||
  { cat "$shots/launcher.log"; exit 1; }
"$build/Tests/preparing/preparing_integration_tests" \
  --gtest_filter='PreparingWindowTest.FirstInstallationGoesOnToTheFolderSettings' >"$shots/installer.log" 2>&1 ||
  { cat "$shots/installer.log"; exit 1; }

# The third pane of a first installation is the folder settings pane.
for f in progress-window.png installer-pane-3.png; do
  [ -s "$shots/$f" ] || { echo "screenshots: $f was not taken" >&2; exit 1; }
done
mkdir -p "$out"
cp "$shots/progress-window.png" "$out/progress-window.png"
cp "$shots/installer-pane-3.png" "$out/database-settings.png"
echo "written: $out/progress-window.png $out/database-settings.png"
