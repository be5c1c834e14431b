#!/usr/bin/env bash
# Writes a picture of the report page for the documentation: tarquel-scan --report over the
# sample photographs, opened in headless Chromium and saved as a PNG. The run happens in a
# scratch folder under the neutral names photos/ and report/, so no path of this machine
# appears in the picture.
#
#   scripts/report-screenshot.sh [OUTPUT.png] [HASH]   (default docs/report.png, "sort=colour")
#
# TARQUEL_SCAN overrides the binary (default build/default/cli/tarquel-scan); TARQUEL_PHOTOS
# the folder (default ../shared/data/photos beside the repository). Needs chromium.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$top/docs/report.png}
hash=${2:-sort=colour}
scan=${TARQUEL_SCAN:-$top/build/default/cli/tarquel-scan}
photos=${TARQUEL_PHOTOS:-}
if [ -z "$photos" ]; then
  for candidate in "$top/../shared/data/photos" "$top/../../shared/data/photos"; do
    [ -d "$candidate" ] && photos=$(cd "$candidate" && pwd) && break
  done
fi
[ -n "$photos" ] || { echo "report-screenshot.sh: no photos folder; set TARQUEL_PHOTOS" >&2; exit 1; }
[ -x "$scan" ] || { echo "report-screenshot.sh: $scan is missing; run make build" >&2; exit 1; }
command -v chromium >/dev/null || { echo "report-screenshot.sh: chromium is not installed" >&2; exit 1; }
case "$output" in /*) ;; *) output=$PWD/$output ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos"
cp "$photos"/*.jpg "$work/photos/"
# Exit status 1 would mean a photo failed; the picture shows that too, so it is not fatal.
(cd "$work" && "$scan" -q --report report photos >/dev/null) || true
# The virtual time lets the lazily loaded thumbnails arrive before the picture is taken.
chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1200,760 --virtual-time-budget=30000 --run-all-compositor-stages-before-draw \
  --screenshot="$output" "file://$work/report/index.html#$hash" 2>/dev/null >/dev/null
echo "report-screenshot.sh: wrote $output"
