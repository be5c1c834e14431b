#!/usr/bin/env bash
# Writes a picture of the main window for the documentation: the tool starts under Xvfb on
# the sample photographs, browses to them, opens candles.jpg, runs "膨胀" and saves its client
# area as a PNG, through the app's hidden "--demo FOLDER FILE OUTPUT" arguments.
#
#   scripts/screenshot.sh [OUTPUT.png]        (default docs/screenshot.png)
#
# TARQUEL_BIN overrides the binary (default build/default/app/tarquel, built when missing);
# TARQUEL_PHOTOS the folder (default: the shared photos beside the clone or its worktree folder,
# scripts/lib/photos.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib/photos.sh"
output=${1:-$top/docs/screenshot.png}
binary=${TARQUEL_BIN:-$top/build/default/app/tarquel}

photos=$(tarquel_find_photos "$top") || {
  echo "screenshot.sh: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
  exit 1
}
if [ ! -f "$photos/candles.jpg" ]; then
  echo "screenshot.sh: no candles.jpg in $photos" >&2
  exit 1
fi

if [ ! -x "$binary" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target tarquel
fi

mkdir -p "$(dirname "$output")"
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
  "$binary" --demo "$photos" candles.jpg "$output"
echo "wrote $output"
