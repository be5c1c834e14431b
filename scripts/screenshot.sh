#!/usr/bin/env bash
# Writes a picture of the main window for the documentation: the tool starts under Xvfb on
# the sample photographs, browses to them, opens candles.jpg, runs "膨胀" and saves its client
# area as a PNG: the test program tarquel-scripted's "--demo FOLDER FILE OUTPUT", which runs the
# tool's window and application setup without a user.
#
# The edit box shows the folder's path, so the picture must not show where the photographs
# sit on this machine: they are bound to /home/user/photos in a mount namespace of the run's
# own (unshare), or, where that is not allowed, copied to a scratch folder that the tool is
# given as the relative path "photos". Either way the run keeps its settings to itself.
#
#   scripts/screenshot.sh [OUTPUT.png]        (default docs/screenshot.png)
#
# TARQUEL_BIN overrides the binary (default build/default/tests/ui/tarquel-scripted, built when
# missing);
# TARQUEL_PHOTOS the folder (default: the shared photos beside the clone or its worktree folder,
# scripts/lib/photos.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib/photos.sh"
output=${1:-$top/docs/screenshot.png}
binary=${TARQUEL_BIN:-$top/build/default/tests/ui/tarquel-scripted}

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
  cmake --build --preset default --target tarquel-scripted
fi

mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_demo() {  # run_demo FOLDER: the tool under Xvfb, settings in the scratch folder
  XDG_CONFIG_HOME="$scratch/config" xvfb-run --auto-servernum \
    --server-args="-screen 0 1024x768x24" "$binary" --demo "$1" candles.jpg "$output"
}

outside_home=true
for path in "$top" "$binary" "$output" "$photos" "$scratch"; do
  case "$path" in /home | /home/*) outside_home=false ;; esac
done
# A tmpfs over /home hides nothing the run needs when none of its paths is under /home.
if $outside_home && unshare --mount --map-root-user true 2>/dev/null; then
  export -f run_demo
  export binary output scratch photos
  unshare --mount --map-root-user bash -euc '
    mount -t tmpfs tarquel-screenshot /home
    mkdir -p /home/user/photos
    mount --bind "$photos" /home/user/photos
    cd /home/user && HOME=/home/user run_demo /home/user/photos'
else
  mkdir "$scratch/photos"
  cp "$photos"/*.jpg "$scratch/photos/"
  (cd "$scratch" && run_demo photos)
fi
echo "wrote $output"
