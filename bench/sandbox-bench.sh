#!/usr/bin/env bash
# What decoding in the locked-down workers (--sandbox) costs a tarquel-scan run against the
# in-process path, whole process, on a folder of 4 MP photos: N copies of the shared
# photographs, each resized to 2448 x 1632 (4.0 megapixels) with ImageMagick's convert when the
# benchmark starts (nothing is committed). Every way is run R times, the ways in turn so that a
# drift of the machine's speed touches them alike; the medians are printed with the overhead.
#
#   bench/sandbox-bench.sh [N] [RUNS]      (defaults: 120 photos, 5 runs)
#
# The ways, each in-process and --sandbox: one job (a camera's lone picture, the edge detector
# on every CPU); as many jobs as CPUs (a batch); and one job with --threads 1, the single-threaded
# worker the threads inside it are weighed against. TARQUEL_SCAN overrides the binary (default
# build/default/cli/tarquel-scan), TARQUEL_PHOTOS the photos folder. Needs bash, GNU coreutils,
# awk and convert.
set -euo pipefail
count=${1:-120}
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
scan=${TARQUEL_SCAN:-$top/build/default/cli/tarquel-scan}
source "$top/scripts/lib/photos.sh"
photos=$(tarquel_find_photos "$top") || {
  echo "sandbox-bench: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
  exit 1
}
[ -x "$scan" ] || { echo "sandbox-bench: $scan is missing; run make build" >&2; exit 1; }
command -v convert >/dev/null || { echo "sandbox-bench: convert (imagemagick) is missing" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sized" "$work/photos"
for source in "$photos"/*.jpg; do
  convert "$source" -resize '2448x1632!' -quality 92 "$work/sized/$(basename "$source")" 2>/dev/null
done
sized=("$work"/sized/*.jpg)
for ((i = 0; i < count; ++i)); do
  cp "${sized[i % ${#sized[@]}]}" "$work/photos/$(printf %05d "$i").jpg"
done

declare -A ways=(
  [lone]="-j 1"
  [lone-sandbox]="-j 1 --sandbox"
  [batch]="-j $cores"
  [batch-sandbox]="-j $cores --sandbox"
  [single-thread]="-j 1 --threads 1"
  [single-thread-sandbox]="-j 1 --threads 1 --sandbox"
)
order=(lone lone-sandbox batch batch-sandbox single-thread single-thread-sandbox)
declare -A wall
TIMEFORMAT='%R'
for way in "${order[@]}"; do  # one unmeasured run each: caches warm
  # shellcheck disable=SC2086
  "$scan" -q ${ways[$way]} "$work/photos" >/dev/null
done
for ((run = 0; run < runs; ++run)); do
  for way in "${order[@]}"; do
    # shellcheck disable=SC2086
    seconds=$({ time "$scan" -q ${ways[$way]} "$work/photos" >/dev/null; } 2>&1)
    wall[$way]+="$seconds "
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "sandbox-bench: $count photos of 2448 x 1632, $runs runs, $cores CPUs, medians"
printf '%-24s %10s %12s %10s\n' way seconds ms/photo overhead
for base in lone batch single-thread; do
  plain=$(median <<<"${wall[$base]}")
  boxed=$(median <<<"${wall[$base-sandbox]}")
  printf '%-24s %10.3f %12.2f %10s\n' "$base" "$plain" "$(awk -v s="$plain" -v n="$count" 'BEGIN {print 1000 * s / n}')" ""
  printf '%-24s %10.3f %12.2f %9.1f%%\n' "$base --sandbox" "$boxed" \
    "$(awk -v s="$boxed" -v n="$count" 'BEGIN {print 1000 * s / n}')" \
    "$(awk -v a="$plain" -v b="$boxed" 'BEGIN {print 100 * (b - a) / a}')"
done
