#!/usr/bin/env bash
# What saving costs a tarquel-scan run, whole process: a folder of N copies of the shared
# photographs is analysed R times each way, the ways taken in turn so that a drift of the
# machine's speed touches them alike, and the medians printed.
#
#   bench/save-bench.sh [N] [JOBS] [RUNS]      (defaults: 300 photos, 15 jobs, 5 runs)
#
# The ways: plain; --save-mask --save-edges; the same with --save-overlay; --report. Files
# are saved over those of the run before, as a repeated run does. TARQUEL_SCAN overrides the
# binary (default build/default/cli/tarquel-scan); TARQUEL_PHOTOS the folder of photos
# (default ../shared/data/photos beside the repository); BENCH_PHOTOS the names copied
# (default: the 2560 x 1600 photographs, 4.1 megapixels each). Needs bash, GNU coreutils and
# awk; the times are those of bash's own `time`.
set -euo pipefail
count=${1:-300}
jobs=${2:-15}
runs=${3:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
scan=${TARQUEL_SCAN:-$top/build/default/cli/tarquel-scan}
photos=${TARQUEL_PHOTOS:-}
if [ -z "$photos" ]; then
  for candidate in "$top/../shared/data/photos" "$top/../../shared/data/photos"; do
    [ -d "$candidate" ] && photos=$(cd "$candidate" && pwd) && break
  done
fi
names=${BENCH_PHOTOS:-by_the_water colorful_cups evening_glow fallen_leaf ladybird red_flower yellow_flower}
[ -x "$scan" ] || { echo "save-bench: $scan is missing; run make build" >&2; exit 1; }
[ -n "$photos" ] || { echo "save-bench: no photos folder; set TARQUEL_PHOTOS" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos"
i=0
while [ "$i" -lt "$count" ]; do
  for name in $names; do
    [ "$i" -lt "$count" ] || break
    cp "$photos/$name.jpg" "$work/photos/$(printf %05d "$i")-$name.jpg"
    i=$((i + 1))
  done
done

declare -A ways=(
  [plain]=""
  [grids]="--save-mask $work/masks --save-edges $work/edges"
  [overlays]="--save-mask $work/masks --save-edges $work/edges --save-overlay $work/overlays"
  [report]="--report $work/report"
)
order=(plain grids overlays report)
declare -A wall cpu
TIMEFORMAT='%R %U %S'
for way in "${order[@]}"; do  # one unmeasured run each: caches warm, files in place
  # shellcheck disable=SC2086
  "$scan" -q -j "$jobs" ${ways[$way]} "$work/photos" >/dev/null
done
for ((run = 0; run < runs; ++run)); do
  for way in "${order[@]}"; do
    # shellcheck disable=SC2086
    figures=$({ time "$scan" -q -j "$jobs" ${ways[$way]} "$work/photos" >/dev/null; } 2>&1)
    read -r real user sys <<<"$figures"
    wall[$way]+="$real "
    cpu[$way]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }') "
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "tarquel-scan, $count photos, --jobs $jobs, median of $runs whole-process runs"
printf '%-10s %10s %10s %12s %12s\n' way "wall s" "cpu s" "wall ratio" "cpu ratio"
plainWall=$(median <<<"${wall[plain]}")
plainCpu=$(median <<<"${cpu[plain]}")
for way in "${order[@]}"; do
  w=$(median <<<"${wall[$way]}")
  c=$(median <<<"${cpu[$way]}")
  awk -v n="$way" -v w="$w" -v c="$c" -v pw="$plainWall" -v pc="$plainCpu" \
    'BEGIN { printf "%-10s %10.2f %10.2f %12.2f %12.2f\n", n, w, c, w / pw, c / pc }'
done
