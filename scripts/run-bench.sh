#!/usr/bin/env bash
# Runs the benchmarks and writes the performance page.
#   scripts/run-bench.sh BUILD_DIR OUTPUT.md
# BUILD_DIR is a build of the `bench` preset. The photos come from $TARQUEL_PHOTOS (default: the
# shared photos beside the clone or its worktree folder, scripts/lib/photos.sh). Needs hyperfine, python3 and
# /usr/bin/time. Every ratio is measured in this one run, side by side.
set -euo pipefail

build=${1:?usage: run-bench.sh BUILD_DIR OUTPUT.md}
output=${2:?usage: run-bench.sh BUILD_DIR OUTPUT.md}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/photos.sh"
photos=$(tarquel_find_photos "$root") || {
  echo "run-bench: the shared photos cannot be found; set TARQUEL_PHOTOS" >&2
  exit 1
}
bench=$build/bench/tarquel_bench
scan=$build/cli/tarquel-scan
decode=$build/bench/decode-only
once=$build/bench/analyse-once
large=$photos/elephants_5640x3172.jpg
for tool in "$bench" "$scan" "$decode" "$once"; do
  [[ -x "$tool" ]] || { echo "run-bench: $tool is missing; build the bench preset" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "run-bench: hyperfine is not installed" >&2; exit 1; }
[[ -f "$large" ]] || { echo "run-bench: $large not found (set TARQUEL_PHOTOS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARQUEL_PHOTOS=$photos

echo "run-bench: benchmarks (a few minutes)" >&2
"$bench" --benchmark_min_time=0.3 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null

echo "run-bench: whole process, one photo" >&2
hyperfine --warmup 1 --runs 7 --export-json "$work/single.json" \
  -n decode-only "$decode $large" \
  -n "tarquel-scan --jobs 1" "$scan --jobs 1 --quiet $large" >/dev/null

echo "run-bench: scaling over a folder" >&2
mkdir "$work/folder"
for copy in 1 2 3; do
  for photo in "$photos"/*.jpg; do
    cp "$photo" "$work/folder/$(basename "${photo%.jpg}")_$copy.jpg"
  done
done
cores=$(nproc)
jobs=(1 2 4 8 "$cores")
commands=()
for n in "${jobs[@]}"; do
  commands+=(-n "jobs $n" "$scan --jobs $n --quiet $work/folder")
done
hyperfine --warmup 1 --runs 3 --export-json "$work/scaling.json" "${commands[@]}" >/dev/null

echo "run-bench: peak memory" >&2
/usr/bin/time -v "$once" "$large" 2>"$work/once.time" >/dev/null
/usr/bin/time -v "$once" --generated 4000 3000 2>"$work/generated.time" >/dev/null
/usr/bin/time -v "$scan" --jobs 1 --quiet "$large" 2>"$work/scan.time" >/dev/null

compiler=$(grep -E '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" | cut -d= -f2)
python3 - "$work" "$output" "$cores" "$(ls "$work/folder" | wc -l)" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$("$compiler" --version | head -1)" \
  "$(date -u +%Y-%m-%d)" <<'PYTHON'
import json, re, sys
work, output, cores, folder_count, cpu, compiler, day = sys.argv[1:8]
cores = int(cores)

runs = json.load(open(f"{work}/bench.json"))["benchmarks"]
median = {}
for run in runs:
    if run.get("aggregate_name") != "median":
        continue
    name = run["run_name"].removesuffix("/real_time")
    median[name] = (run["real_time"], run.get("ms_per_MP", 0.0))

pictures = sorted({n.rsplit("/", 1)[1] for n in median if n.startswith("Tarquel/")},
                  key=lambda p: ("generated" in p, p))
def ms(name): return median[name][0] if name in median else None
def fmt(v): return "—" if v is None else (f"{v:.2f}" if v < 10 else f"{v:.1f}")

stages = [("Mask", "Mask"), ("Dilation", "Dilation"), ("Erosion", "Erosion"),
          ("Measure", "Measure"), ("Grey", "Grey"), ("Smoothing", "Smoothing"),
          ("DifferencesMagnitude", None), ("Suppression", None),
          ("ThresholdsHysteresis", None), ("ShapeTest", "RowSums")]
lines = []
out = lines.append
out("# Performance")
out("")
out(f"Measured by `make bench` (scripts/run-bench.sh) on {day}. Every ratio below comes from this "
    "one run, Tarquel and its yardstick side by side; nothing here is a unit test.")
out("")
out("## Machine")
out("")
out(f"- CPU: {cpu}, {cores} cores (`nproc`)")
out(f"- Compiler: {compiler}; preset `bench` (Release, -O3 for the byte operators, "
    "AVX2 and baseline clones of their hot loops, -ffp-contract=off, no -ffast-math)")
out("- OpenCV 4.6 (Debian package), single-threaded (`cv::setNumThreads(1)`), buffers reused")
out("- Times are medians of 3 repetitions, wall clock, single-threaded. The machine is shared "
    "with other work, so single figures move by 10 to 20 % between runs.")
out("")
out("## Stages and halves, ms (ms per megapixel)")
out("")
header = "| stage | " + " | ".join(f"Tarquel {p} | OpenCV {p}" for p in pictures) + " |"
out(header)
out("|" + "---|" * (1 + 2 * len(pictures)))
def cell(name):
    if name not in median:
        return "—"
    t, per = median[name]
    return f"{fmt(t)} ({per:.2f})"
for stage, cv in stages:
    row = [stage]
    for p in pictures:
        row.append(cell(f"Tarquel/Stage/{stage}/{p}"))
        row.append(cell(f"OpenCV/Stage/{cv}/{p}") if cv else
                   ("Canny: " + cell(f"OpenCV/Stage/Canny/{p}") if stage == "Suppression" else "(in Canny)"))
    out("| " + " | ".join(row) + " |")
for half in ["ColorHalf", "ShapeHalf", "BothHalves"]:
    row = [f"**{half}**"]
    for p in pictures:
        row.append(cell(f"Tarquel/{half}/{p}"))
        row.append(cell(f"OpenCV/{half}/{p}"))
    out("| " + " | ".join(row) + " |")
out("")
out("The plain PixelGrid path, for comparison (what the halves cost before the byte path):")
out("")
out("| half | " + " | ".join(pictures) + " |")
out("|" + "---|" * (1 + len(pictures)))
for half in ["ColorHalf", "ShapeHalf"]:
    out(f"| plain {half} | " + " | ".join(cell(f"Plain/{half}/{p}") for p in pictures) + " |")
out("")
out("OpenCV's Canny runs with fixed thresholds (30, 75) and the L2 magnitude; Tarquel's "
    "thresholds come from the candidates' histogram (high at 79 % of them), which keeps far "
    "more edge pixels, so its linking does more work on the same picture.")
out("")

out("## Targets")
out("")
out("| target | measured | met |")
out("|---|---|---|")
def verdict(ok): return "yes" if ok else "**no**"
for p in pictures:
    both, cvboth = ms(f"Tarquel/BothHalves/{p}"), ms(f"OpenCV/BothHalves/{p}")
    if both and cvboth:
        r = both / cvboth
        out(f"| both halves ≤ 0.5 × OpenCV, {p} | {r:.2f} × ({fmt(both)} ms vs {fmt(cvboth)} ms) | {verdict(r <= 0.5)} |")
for p in pictures:
    c, cv = ms(f"Tarquel/ColorHalf/{p}"), ms(f"OpenCV/ColorHalf/{p}")
    if c and cv:
        r = c / cv
        out(f"| colour half ≤ 1.0 × OpenCV's, {p} | {r:.2f} × ({fmt(c)} ms vs {fmt(cv)} ms) | {verdict(r <= 1.0)} |")

single = {r["command"]: r for r in json.load(open(f"{work}/single.json"))["results"]}
d, s = single["decode-only"]["median"], single["tarquel-scan --jobs 1"]["median"]
out(f"| `tarquel-scan --jobs 1` on the 17.9 MP photo ≤ 2 × decode alone (hyperfine) | "
    f"{s / d:.2f} × ({s * 1000:.0f} ms vs {d * 1000:.0f} ms) | {verdict(s / d <= 2.0)} |")

scaling = {r["command"]: r["median"] for r in json.load(open(f"{work}/scaling.json"))["results"]}
t1 = scaling["jobs 1"]
# Whole pictures are shared out, so no run is shorter than its slowest picture: the 17.9 MP
# photo alone (the single-photo run above) bounds every speed-up by t1 / s.
bound = t1 / s
seen = set()
for key, t in scaling.items():
    n = int(key.split()[1])
    if n == 1 or n in seen:
        continue
    seen.add(n)
    speedup = t1 / t
    note = f" (the core count)" if n == cores else ""
    out(f"| `--jobs {n}`{note} speed-up ≥ {0.8 * n:.1f} on {folder_count} photos | "
        f"{speedup:.2f} ({t * 1000:.0f} ms vs {t1 * 1000:.0f} ms; at most {min(n, bound):.2f}, "
        f"the 17.9 MP photo alone taking {s * 1000:.0f} ms) | {verdict(speedup >= 0.8 * n)} |")

def peak(path):
    text = open(path).read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) * 1024
for label, path, pixels in [("analyse-once, 17.9 MP photo", "once.time", 5640 * 3172),
                            ("analyse-once, generated 12 MP", "generated.time", 4000 * 3000),
                            ("tarquel-scan --jobs 1, 17.9 MP photo", "scan.time", 5640 * 3172)]:
    b = peak(f"{work}/{path}")
    out(f"| peak memory ≤ 12 B/px ({label}; whole process RSS) | {b / pixels:.2f} B/px "
        f"({b / 2**20:.0f} MiB) | {verdict(b / pixels <= 12)} |")
for command in ["OnDilate", "OnErode", "OnColorRecognition", "OnEdgeDetect", "OnShapeRecognition",
                "OnCombinedRecognition"]:
    name = next((n for n in median if n.startswith(f"Window/{command}/")), None)
    if name:
        t = median[name][0]
        out(f"| window `{command}` on the 17.9 MP photo within a few hundred ms | {t:.0f} ms | "
            f"{verdict(t <= 300)} |")
out("")

out("## Where the time goes now")
out("")
large = pictures[0]
parts = [(stage, ms(f"Tarquel/Stage/{stage}/{large}")) for stage, _ in stages]
parts = [(s, t) for s, t in parts if t]
total = sum(t for _, t in parts)
out(f"Stages of both halves on {large}, largest first (sum {total:.0f} ms; the whole analysis "
    f"took {fmt(ms(f'Tarquel/BothHalves/{large}'))} ms):")
out("")
for stage, t in sorted(parts, key=lambda st: -st[1]):
    out(f"- {stage}: {t:.1f} ms ({100 * t / total:.0f} %)")
out("")
open(output, "w").write("\n".join(lines) + "\n")
PYTHON
cat "$root/bench/PerformanceNotes.md" >>"$output"
echo "run-bench: wrote $output" >&2
