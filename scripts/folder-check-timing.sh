#!/usr/bin/env bash
# Measures the window's folder check ("全部检查") against tarquel-scan on the same photos: the
# check must finish within 1.5 times tarquel-scan's time (the medians of RUNS runs each), the
# window must not go more than 50 ms without a frame while it runs, and every picture's
# verdict in the list must be tarquel-scan's. Prints the figures; exits 1 when any does not
# hold. The window runs on $QT_QPA_PLATFORM, or on $DISPLAY when that is set, else offscreen.
#
#   scripts/folder-check-timing.sh [FOLDER] [RUNS]     (default: the shared photos, 5 runs)
#
# TARQUEL_BUILD overrides the build folder (default build/default, built when missing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/lib/photos.sh"
build=${TARQUEL_BUILD:-$top/build/default}
folder=${1:-}
runs=${2:-5}
if [ -z "$folder" ]; then
  folder=$(tarquel_find_photos "$top") || {
    echo "folder-check-timing.sh: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
    exit 1
  }
fi
if [ ! -x "$build/cli/tarquel-scan" ] || [ ! -x "$build/tests/ui/tarquel_check_timing" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target tarquel-scan tarquel_check_timing
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# tarquel-scan on the same pictures the window lists (JPEG and PNG files, not hidden ones).
mapfile -d '' pictures < <(find "$folder" -maxdepth 1 -type f \
  \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) ! -name '.*' -print0 | sort -z)
if [ ${#pictures[@]} -eq 0 ]; then
  echo "folder-check-timing.sh: no pictures in $folder" >&2
  exit 1
fi
scan_times=()
for _ in $(seq "$runs"); do
  start=$EPOCHREALTIME
  "$build/cli/tarquel-scan" --json -q "${pictures[@]}" >"$scratch/scan.json" || true
  scan_times+=("$start:$EPOCHREALTIME")
done

# The window, with a scratch home so that no setting of the user's is read or changed.
HOME=$scratch XDG_CONFIG_HOME=$scratch/config \
  "$build/tests/ui/tarquel_check_timing" "$folder" "$runs" >"$scratch/window.txt" 2>"$scratch/window.err"

python3 - "$scratch/scan.json" "$scratch/window.txt" "${scan_times[@]}" <<'PY'
import json, os, statistics, sys
scan_file, window_file, *spans = sys.argv[1:]
scan_times = [float(end) - float(start) for start, end in (span.split(":") for span in spans)]
scan = {}
for line in open(scan_file, encoding="utf-8"):
    record = json.loads(line)
    if "file" not in record:
        continue
    verdict = "无法读取" if "error" in record else ("有火" if record["fire"] else "无火")
    scan[os.path.basename(record["file"])] = verdict
runs, listed = [], {}
for line in open(window_file, encoding="utf-8", errors="surrogateescape"):
    line = line.rstrip("\n")
    if line.startswith("{"):
        runs.append(json.loads(line))
    elif "\t" in line:
        name, verdict = line.split("\t", 1)
        listed[name] = verdict
scan_median = statistics.median(float(t) for t in scan_times)
check_median = statistics.median(r["seconds"] for r in runs)
longest_gap = max(r["longest_frame_gap_ms"] for r in runs)
ratio = check_median / scan_median
print(f"pictures: {len(listed)}")
print(f"tarquel-scan --json: median {scan_median:.3f} s of {len(scan_times)} runs "
      "(" + ", ".join(f"{float(t):.3f}" for t in scan_times) + ")")
print(f"全部检查: median {check_median:.3f} s of {len(runs)} runs "
      "(" + ", ".join(f"{r['seconds']:.3f}" for r in runs) + f"), {ratio:.2f} x tarquel-scan")
print(f"longest time without a frame while checking: {longest_gap:.1f} ms "
      "(frames per run: " + ", ".join(str(r["frames"]) for r in runs) + ")")
failures = []
if listed != scan:
    failures.append("verdicts differ: " + ", ".join(
        f"{name}: window {listed.get(name)!r}, tarquel-scan {scan.get(name)!r}"
        for name in sorted(set(listed) | set(scan)) if listed.get(name) != scan.get(name)))
else:
    print(f"verdicts: all {len(listed)} equal to tarquel-scan's")
if ratio > 1.5:
    failures.append(f"the check took {ratio:.2f} x tarquel-scan's time (at most 1.5)")
if longest_gap > 50:
    failures.append(f"the window went {longest_gap:.1f} ms without a frame (at most 50)")
for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
PY
