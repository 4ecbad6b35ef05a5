#!/usr/bin/env bash
# Makes the README's pictures of the main window, light and dark, with the main-window UI script
# against the built-in simulation server:   scripts/readme-screenshots.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
run() {
  "$root/frontend/ui-tests/run_ui_test.py" --program "$build/app/xq-torvan" --script main-window.ui.js --simulation \
    --screenshot-window --screenshot-when-asked --screenshot "$1"
}
run "$root/docs/main-window-light.png"
GTK_THEME=Adwaita:dark run "$root/docs/main-window-dark.png"
# Small enough to keep in the tree: 8-bit palettes, as the pictures hold few colours.
for picture in "$root"/docs/main-window-{light,dark}.png; do
  convert "$picture" -colors 128 -define png:compression-level=9 "PNG8:$picture"
done
