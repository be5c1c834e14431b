#!/usr/bin/env bash
# Writes a picture of the main window for the documentation: the tool starts under Xvfb on
# the sample photographs, browses to them, opens candles.jpg, runs "膨胀" and saves its client
# area as a PNG, through the app's hidden "--demo FOLDER FILE OUTPUT" arguments.
#
#   scripts/screenshot.sh [OUTPUT.png]        (default docs/screenshot.png)
#
# TARQUEL_BIN overrides the binary (default build/default/app/tarquel, built when missing);
# TARQUEL_PHOTOS the folder (default ../shared/data/photos beside the repository).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$top/docs/screenshot.png}
binary=${TARQUEL_BIN:-$top/build/default/app/tarquel}

photos=${TARQUEL_PHOTOS:-}
if [ -z "$photos" ]; then
  # A git worktree can sit one level further down than the main checkout.
  for candidate in "$top/../shared/data/photos" "$top/../../shared/data/photos"; do
    if [ -f "$candidate/candles.jpg" ]; then
      photos=$(cd "$candidate" && pwd)
      break
    fi
  done
fi
if [ -z "$photos" ] || [ ! -f "$photos/candles.jpg" ]; then
  echo "screenshot.sh: no candles.jpg in ../shared/data/photos; set TARQUEL_PHOTOS" >&2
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
