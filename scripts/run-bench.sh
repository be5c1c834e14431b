#!/usr/bin/env bash
# Runs the benchmarks and writes the performance page.
#   scripts/run-bench.sh [--quick] BUILD_DIR OUTPUT.md
# --quick takes one short repetition of everything, to try the script end to end; its page is
# no measurement to keep.
# BUILD_DIR is a build of the `bench` preset. The photos come from $TARQUEL_PHOTOS (default: the
# shared photos beside the clone or its worktree folder, scripts/lib/photos.sh). Needs hyperfine, python3,
# taskset, /usr/bin/time and convert. Every ratio is measured in this one run, side by side.
set -euo pipefail

quick=
if [[ ${1:-} == --quick ]]; then
  quick=1
  shift
fi
build=${1:?usage: run-bench.sh [--quick] BUILD_DIR OUTPUT.md}
output=${2:?usage: run-bench.sh [--quick] BUILD_DIR OUTPUT.md}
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
fast=$build/bench/fast-kernel-bench
edgepeak=$build/bench/edge-peak
peer=$build/bench/opencv-peer
large=$photos/elephants_5640x3172.jpg
for tool in "$bench" "$scan" "$decode" "$once" "$fast" "$edgepeak" "$peer"; do
  [[ -x "$tool" ]] || { echo "run-bench: $tool is missing; build the bench preset" >&2; exit 1; }
done
for need in hyperfine taskset; do
  command -v $need >/dev/null || { echo "run-bench: $need is not installed" >&2; exit 1; }
done
[[ -f "$large" ]] || { echo "run-bench: $large not found (set TARQUEL_PHOTOS)" >&2; exit 1; }

work=$(mktemp -d)
# TARQUEL_BENCH_KEEP=1 keeps the raw measurements (their folder is printed).
if [[ -n ${TARQUEL_BENCH_KEEP:-} ]]; then
  echo "run-bench: raw measurements in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
export TARQUEL_PHOTOS=$photos

# Repetitions are kept few so that the whole page is made in about ten minutes; the machine
# is shared, so single figures move by 10 to 20 % between runs.
cores=$(nproc)
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(loadavg)
min_time=0.2 fast_min_time=0.1 repetitions=3 warmup=1 runs=3
if [[ -n $quick ]]; then
  min_time=0.02 fast_min_time=0.02 repetitions=1 warmup=0 runs=1
fi

echo "run-bench: stage and window benchmarks" >&2
"$bench" --benchmark_min_time=$min_time --benchmark_repetitions=$repetitions \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null
echo "run-bench: the window's commands on cores 0-3" >&2
taskset -c 0-3 "$bench" --benchmark_filter='^Window/' --benchmark_min_time=$min_time \
  --benchmark_repetitions=$repetitions --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/window4.json" --benchmark_out_format=json >/dev/null
load_mid=$(loadavg)

echo "run-bench: fast kernels, both halves and the density-matched yardsticks, every photo" >&2
"$fast" --benchmark_min_time=$fast_min_time --benchmark_repetitions=$repetitions \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/fast.json" --benchmark_out_format=json >/dev/null
# The whole-process peer takes the thresholds that gave OpenCV's both halves our edge count.
python3 - "$work/fast.json" >"$work/thresholds" <<'PYTHON'
import json, sys
found = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    name = run["run_name"].removesuffix("/real_time")
    # The median of the repetitions, or the one run of --quick (its stddev and cv are no
    # thresholds).
    kept = run.get("aggregate_name") == "median" or run.get("run_type") == "iteration"
    if name.startswith("OpenCV/BothHalves/density-matched/") and "threshold_low" in run and kept:
        found[name.rsplit("/", 1)[1]] = (run["threshold_low"], run["threshold_high"])
for stem, (low, high) in found.items():
    print(stem, repr(low), repr(high))
PYTHON

echo "run-bench: whole process, every photo" >&2
# The peer's start alone (it stops at the usage error): loading OpenCV's shared libraries.
hyperfine --ignore-failure --warmup $warmup --runs $((runs * 3)) --export-json "$work/peer-start.json" \
  -n "opencv-peer start" "$peer" >/dev/null
# The other two processes' starts alone: decode-only with no file, tarquel-scan --version.
hyperfine -N --warmup $warmup --runs $((runs * 10)) --export-json "$work/starts.json" \
  -n "decode-only start" "$decode" -n "tarquel-scan start" "$scan --version" >/dev/null
mkdir "$work/single"
for photo in "$photos"/*.jpg; do
  stem=$(basename "${photo%.jpg}")
  read -r low high < <(awk -v s="$stem" '$1 == s { print $2, $3 }' "$work/thresholds") || true
  peer_run=()
  if [[ -n ${high:-} ]]; then
    peer_run=(-n opencv-peer "$peer $photo --thresholds $low $high")
  fi
  hyperfine --warmup $warmup --runs $((runs * 3)) --export-json "$work/single/$stem.json" \
    -n decode-only "$decode $photo" \
    -n "threads 1" "$scan --jobs 1 --threads 1 --quiet $photo" \
    -n "default threads" "$scan --jobs 1 --quiet $photo" "${peer_run[@]}" >/dev/null
  low= high=
done

echo "run-bench: scaling over a folder" >&2
mkdir "$work/folder"
for copy in 1 2 3; do
  for photo in "$photos"/*.jpg; do
    cp "$photo" "$work/folder/$(basename "${photo%.jpg}")_$copy.jpg"
  done
done
commands=()
for n in 1 2 4 8 "$cores"; do
  commands+=(-n "jobs $n threads 1" "$scan --jobs $n --threads 1 --quiet $work/folder")
  commands+=(-n "jobs $n" "$scan --jobs $n --quiet $work/folder")
done
hyperfine --warmup $warmup --runs $((runs + 2)) --export-json "$work/scaling.json" "${commands[@]}" >/dev/null
load_after=$(loadavg)

echo "run-bench: peak memory, every photo" >&2
mkdir "$work/peak"
for photo in "$photos"/*.jpg; do
  stem=$(basename "${photo%.jpg}")
  "$edgepeak" --bytes "$photo" >"$work/peak/$stem.edge"
  /usr/bin/time -v "$once" "$photo" 2>"$work/peak/$stem.time" >/dev/null
done
/usr/bin/time -v "$once" --generated 4000 3000 2>"$work/generated.time" >/dev/null
# The process's own resident memory, before any picture: analyse-once on a 1 x 1 picture.
/usr/bin/time -v "$once" --generated 1 1 2>"$work/start.time" >/dev/null
/usr/bin/time -v "$scan" --jobs 1 --threads 1 --quiet "$large" 2>"$work/scan.time" >/dev/null

compiler=$(grep -E '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" | cut -d= -f2)
python3 - "$work" "$output" "$cores" "$(ls "$work/folder" | wc -l)" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$("$compiler" --version | head -1)" \
  "$(date -u +%Y-%m-%d)" "$load_before" "$load_mid" "$load_after" \
  "$(lscpu | sed -n 's/^CPU(s): *//p' | head -1)" "$photos" "$quick" <<'PYTHON'
import glob, json, os, re, sys
work, output, cores, folder_count, cpu, compiler, day = sys.argv[1:8]
load_before, load_mid, load_after, online, photo_folder, quick = sys.argv[8:14]
cores = int(cores)

def jpeg_kind(path):
    # The first frame header decides: SOF0 baseline, SOF1 extended sequential, SOF2 progressive.
    data = open(path, "rb").read()
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker in (0xC0, 0xC1, 0xC2, 0xC3):
            return {0xC0: "baseline", 0xC1: "baseline", 0xC2: "progressive",
                    0xC3: "lossless"}[marker]
        at += 2 + (data[at + 2] << 8 | data[at + 3])
    return "unknown"
kinds = {os.path.basename(p)[:-4]: jpeg_kind(p)
         for p in sorted(glob.glob(f"{photo_folder}/*.jpg"))}

def medians(path):
    # The median of the repetitions; a single repetition (--quick) has no aggregates.
    result = {}
    for run in json.load(open(path))["benchmarks"]:
        name = run["run_name"].removesuffix("/real_time")
        if run.get("aggregate_name") == "median" or (
                run.get("run_type") == "iteration" and name not in result):
            result[name] = run
    return result
median = medians(f"{work}/bench.json")
peer_start = json.load(open(f"{work}/peer-start.json"))["results"][0]["median"]
starts = {r["command"]: r["median"] for r in json.load(open(f"{work}/starts.json"))["results"]}
window4 = medians(f"{work}/window4.json")
fast = medians(f"{work}/fast.json")

pictures = sorted({n.rsplit("/", 1)[1] for n in median if n.startswith("Tarquel/")},
                  key=lambda p: ("generated" in p, p))
photos = sorted({n.rsplit("/", 1)[1] for n in fast if n.startswith("OpenCV/Edges/")})
# tarquel_bench names its photos by size, fast-kernel-bench by file.
stem_of = {"elephants_17.9MP": "elephants_5640x3172", "red_flower_4.1MP": "red_flower"}
def ms(name, table=median): return table[name]["real_time"] if name in table else None
def per_mp(name, table=median): return table[name].get("ms_per_MP", 0.0) if name in table else None
def fmt(v): return "—" if v is None else (f"{v:.2f}" if v < 10 else f"{v:.1f}")
def verdict(ok): return "yes" if ok else "**no**"

stages = [("Mask", "Mask"), ("Dilation", "Dilation"), ("Erosion", "Erosion"),
          ("Measure", "Measure"), ("Grey", "Grey"), ("Smoothing", "Smoothing"),
          ("DifferencesMagnitude", None), ("Suppression", None),
          ("ThresholdsHysteresis", None), ("ShapeTest", "RowSums")]
lines = []
out = lines.append
out("# Performance")
out("")
out(f"Measured by `make bench` (scripts/run-bench.sh) on {day}. Every ratio below comes from this "
    "one run, Tarquel and its yardsticks side by side; nothing here is a unit test.")
if quick:
    out("")
    out("**A quick run (`--quick`): one short repetition of everything. Its figures only show "
        "that the script works; they are no measurement.**")
out("")
out("## Machine")
out("")
out(f"- CPU: {cpu}; {cores} usable cores (`nproc`), {online} CPUs online (`lscpu`)")
out(f"- Load average (1, 5, 15 min) before the run {load_before}, after the benchmark binaries "
    f"{load_mid}, after the whole-process runs {load_after}. The machine is shared with other "
    "work, so single figures move by 10 to 20 % between runs.")
out(f"- Compiler: {compiler}; preset `bench` (Release, -O3 for the byte operators, "
    "AVX2 and baseline clones of their hot loops, -ffp-contract=off, no -ffast-math)")
out("- OpenCV 4.6 (Debian package), single-threaded (`cv::setNumThreads(1)`), buffers reused")
out("- Threads: the stage and half benchmarks and `analyse-once` run on one thread; the band "
    "detector is timed at 1, 2, 4 and 8 threads; `tarquel-scan` with `--threads 1` and with its "
    f"default (the usable CPUs that the other runnable tasks leave free, shared among the "
    "pictures in work, at most one per half megapixel but two for any picture); the window's session with "
    f"one thread per CPU of its affinity mask ({online} here; 4 under `taskset -c 0-3`).")
out("- Repetitions kept few so that one run takes minutes: benchmarks are medians of 3 "
    "repetitions (0.2 s minimum each, 0.1 s for fast-kernel-bench); hyperfine 9 runs after 1 "
    "warm-up per command on one photo, 5 on the folder.")
out("- The whole-process peer `opencv-peer` (bench/OpenCvPeer.cpp): the JPEG decoded by TurboJPEG "
    "as `decode-only` does, then OpenCV's two halves (inRange by the fire-colour rule, two "
    "dilations, one erosion, countNonZero; cvtColor, the Gaussian, Canny at the density-matched "
    "thresholds, the row sums and the two bands' sums), single-threaded, in one process; its time "
    "includes loading OpenCV's shared libraries (its start alone, stopping at a usage error: "
    f"{peer_start * 1000:.0f} ms).")
out(f"- A process's start alone (hyperfine medians): `decode-only` without a file "
    f"{starts['decode-only start'] * 1000:.1f} ms, `tarquel-scan --version` "
    f"{starts['tarquel-scan start'] * 1000:.1f} ms (it also loads libpng and zlib and reads "
    f"its cgroup limits, and SQLite and libcrypto, linked), `opencv-peer` {peer_start * 1000:.0f} ms. On the "
    "smallest photo that difference is a large share of the whole.")
out("- The shared photos by JPEG kind (first frame header): baseline "
    + ", ".join(s for s, k in kinds.items() if k == "baseline") + "; progressive "
    + ", ".join(s for s, k in kinds.items() if k == "progressive")
    + ". libjpeg-turbo decodes a progressive JPEG in several passes over its coefficients, "
    "so the whole-process peer targets are taken on the baseline photos.")
out("")

out("## Targets")
out("")
out("| target | measured | met |")
out("|---|---|---|")
# Both halves against the density-matched yardstick: OpenCV's colour half, grey conversion,
# density-matched blur and Canny, and row sums, each timed in this run.
for p in pictures:
    stem = stem_of.get(p)
    both = ms(f"Tarquel/BothHalves/{p}")
    parts = [ms(f"OpenCV/ColorHalf/{p}"), ms(f"OpenCV/Stage/Grey/{p}"),
             ms(f"OpenCV/Edges/density-matched/{stem}", fast) if stem else None,
             ms(f"OpenCV/Stage/RowSums/{p}")]
    if both is None or None in parts:
        continue
    cv = sum(parts)
    r = both / cv
    out(f"| both halves, one thread, ≤ 0.4 × density-matched OpenCV, {p} | {r:.2f} × "
        f"({fmt(both)} ms vs {fmt(cv)} ms) | {verdict(r <= 0.4)} |")
# The same from fast-kernel-bench on every shared photo: AnalyseFire with one edge thread
# against OpenCV's both halves, Canny density-matched on the grey that pipeline makes.
for stem in photos:
    ours = ms(f"Tarquel/BothHalves/{stem}", fast)
    yard = fast.get(f"OpenCV/BothHalves/density-matched/{stem}")
    if ours is None or yard is None:
        continue
    cv = yard["real_time"]
    r = ours / cv
    theirs, mine = yard.get("opencv_edges", 0), yard.get("our_edges", 0)
    note = (f"; OpenCV reaches only {theirs:.0f} of our {mine:.0f} edge pixels"
            if mine and theirs < 0.95 * mine else "")
    out(f"| both halves, one thread, ≤ 0.4 × OpenCV's both halves density-matched, {stem} | "
        f"{r:.2f} × ({fmt(ours)} ms vs {fmt(cv)} ms{note}) | {verdict(r <= 0.4)} |")
unreachable = []
for stem in photos:
    ours = ms(f"Fast/Edges/threads:1/{stem}", fast)
    yard = fast[f"OpenCV/Edges/density-matched/{stem}"]
    cv = yard["real_time"]
    if ours is None:
        continue
    r = ours / cv
    theirs, mine = yard.get("opencv_edges", 0), yard.get("our_edges", 0)
    note = ""
    if mine and theirs < 0.95 * mine:
        note = (f"; OpenCV reaches only {theirs:.0f} of our {mine:.0f} edge pixels even at its "
                "lowest thresholds")
        unreachable.append(stem)
    out(f"| edge detector, one thread, ≤ 0.4 × density-matched OpenCV Canny, {stem} | {r:.2f} × "
        f"({fmt(ours)} ms vs {fmt(cv)} ms{note}) | {verdict(r <= 0.4)} |")

singles = {}
for path in sorted(glob.glob(f"{work}/single/*.json")):
    singles[os.path.basename(path)[:-5]] = {
        r["command"]: r["median"] for r in json.load(open(path))["results"]}
for stem, t in singles.items():
    d, one, default = t["decode-only"], t["threads 1"], t["default threads"]
    out(f"| `tarquel-scan --jobs 1` (default threads) ≤ 1.25 × decode-only process, {stem} | "
        f"{default / d:.2f} × ({default * 1000:.0f} ms vs {d * 1000:.0f} ms; `--threads 1`: "
        f"{one / d:.2f} ×, {one * 1000:.0f} ms) | {verdict(default / d <= 1.25)} |")

for stem, t in singles.items():
    peer = t.get("opencv-peer")
    if peer is None or kinds.get(stem) != "baseline":
        continue
    default, one = t["default threads"], t["threads 1"]
    out(f"| `tarquel-scan --jobs 1` (default threads) ≤ 0.5 × whole-process OpenCV peer, {stem} "
        f"(baseline) | {default / peer:.2f} × ({default * 1000:.0f} ms vs {peer * 1000:.0f} ms; "
        f"`--threads 1`: {one / peer:.2f} ×, {one * 1000:.0f} ms) | {verdict(default / peer <= 0.5)} |")

scaling = {r["command"]: r["median"] for r in json.load(open(f"{work}/scaling.json"))["results"]}
t1 = scaling["jobs 1 threads 1"]
large_stem = "elephants_5640x3172"
s = singles.get(large_stem, {}).get("threads 1")
seen = set()
for key, t in scaling.items():
    if not key.endswith("threads 1"):
        continue
    n = int(key.split()[1])
    if n == 1 or n in seen:
        continue
    seen.add(n)
    speedup = t1 / t
    note = " (the core count)" if n == cores else ""
    default = scaling.get(f"jobs {n}")
    bound = f"; at most {min(n, t1 / s):.2f}, the 17.9 MP photo alone taking {s * 1000:.0f} ms" if s else ""
    extra = f"; default threads {t1 / default:.2f}, {default * 1000:.0f} ms" if default else ""
    out(f"| `--jobs {n} --threads 1`{note} speed-up ≥ {0.8 * n:.1f} on {folder_count} photos | "
        f"{speedup:.2f} ({t * 1000:.0f} ms vs {t1 * 1000:.0f} ms{bound}{extra}) | "
        f"{verdict(speedup >= 0.8 * n)} |")

def peak(path):
    text = open(path).read()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) * 1024
start_rss = peak(f"{work}/start.time")
for path in sorted(glob.glob(f"{work}/peak/*.edge")):
    stem = os.path.basename(path)[:-5]
    text = open(path).read()
    w, h = map(int, re.search(r" (\d+)x(\d+) ", text).groups())
    edge = float(re.search(r"= ([0-9.]+) B/px", text).group(1))
    whole = peak(f"{work}/peak/{stem}.time")
    rss = whole / (w * h)
    above = (whole - start_rss) / (w * h)
    out(f"| peak memory ≤ 10 B/px, {stem} ({w * h / 1e6:.1f} MP) | edge-peak {edge:.2f} B/px; "
        f"analyse-once whole-process RSS {rss:.2f} B/px, {above:.2f} above the process's own "
        f"{start_rss / 2**20:.1f} MiB | edge-peak {verdict(edge <= 10)}, "
        f"analyse-once {verdict(rss <= 10)}, above its own {verdict(above <= 10)} |")
for label, path, pixels in [("analyse-once, generated 12 MP", "generated.time", 4000 * 3000),
                            ("tarquel-scan --jobs 1 --threads 1, 17.9 MP photo", "scan.time",
                             5640 * 3172)]:
    b = peak(f"{work}/{path}")
    out(f"| peak memory ≤ 10 B/px ({label}; whole-process RSS) | {b / pixels:.2f} B/px "
        f"({b / 2**20:.0f} MiB) | {verdict(b / pixels <= 10)} |")
for command, label in [("OnEdgeDetect", "边缘检测"), ("OnCombinedRecognition", "综合识别")]:
    name = next((n for n in window4 if n.startswith(f"Window/{command}/")), None)
    if name:
        t = window4[name]["real_time"]
        out(f"| window {label} (`{command}`) on the 17.9 MP photo < 100 ms on 4 cores "
            f"(`taskset -c 0-3`, 4 session threads) | {t:.0f} ms | {verdict(t < 100)} |")
out("")
if unreachable:
    out("Where OpenCV cannot reach our edge count even at its lowest thresholds "
        f"({', '.join(unreachable)}), the yardstick runs at those thresholds with fewer edges.")
    out("")

out("## The whole-process peer on every photo, ms")
out("")
out("Each a whole process on one photo (hyperfine medians), the progressive ones included; "
    "the targets above take the baseline ones.")
out("")
out("| photo | kind | decode-only | opencv-peer | `tarquel-scan --jobs 1` | `--threads 1` | "
    "default / peer |")
out("|---|---|---|---|---|---|---|")
for stem, t in singles.items():
    peer = t.get("opencv-peer")
    cells = [stem, kinds.get(stem, "?"), f"{t['decode-only'] * 1000:.0f}",
             "—" if peer is None else f"{peer * 1000:.0f}", f"{t['default threads'] * 1000:.0f}",
             f"{t['threads 1'] * 1000:.0f}",
             "—" if peer is None else f"{t['default threads'] / peer:.2f}"]
    out("| " + " | ".join(cells) + " |")
out("")

out("## The window's commands on the 17.9 MP photo, ms")
out("")
out(f"The session as the window runs it (`AnalysisSession`, its own thread count). All {cores} "
    "cores, and cores 0-3 only:")
out("")
out(f"| command | {cores} cores | 4 cores |")
out("|---|---|---|")
for command in ["OnDilate", "OnErode", "OnColorRecognition", "OnEdgeDetect", "OnShapeRecognition",
                "OnCombinedRecognition"]:
    full = next((n for n in median if n.startswith(f"Window/{command}/")), None)
    four = next((n for n in window4 if n.startswith(f"Window/{command}/")), None)
    out(f"| `{command}` | {fmt(ms(full)) if full else '—'} | "
        f"{fmt(ms(four, window4)) if four else '—'} |")
out("")

out("## Both yardsticks")
out("")
out("The old yardstick runs OpenCV's Canny with fixed thresholds (30, 75); Tarquel's thresholds "
    "come from the candidates' histogram (high at 79 % of them) and keep far more edge pixels. "
    "The density-matched yardstick scales OpenCV's two thresholds by one factor until its edge "
    "count is nearest to ours (fast-kernel-bench); the targets use that one.")
out("")
out("| picture | both halves, ms | OpenCV both halves, fixed thresholds | ratio | OpenCV, density-matched | ratio |")
out("|---|---|---|---|---|---|")
for p in pictures:
    stem = stem_of.get(p)
    both, fixed = ms(f"Tarquel/BothHalves/{p}"), ms(f"OpenCV/BothHalves/{p}")
    parts = [ms(f"OpenCV/ColorHalf/{p}"), ms(f"OpenCV/Stage/Grey/{p}"),
             ms(f"OpenCV/Edges/density-matched/{stem}", fast) if stem else None,
             ms(f"OpenCV/Stage/RowSums/{p}")]
    matched = None if None in parts else sum(parts)
    if both is None or fixed is None:
        continue
    out(f"| {p} | {fmt(both)} | {fmt(fixed)} | {both / fixed:.2f} | {fmt(matched)} | "
        f"{'—' if matched is None else f'{both / matched:.2f}'} |")
out("")
out("The edge detector alone on every photo, ms per megapixel (one thread unless said):")
out("")
out("| photo | OpenCV density-matched (edges: theirs / ours) | Tarquel 1 thread | 2 | 4 | 8 |")
out("|---|---|---|---|---|---|")
for stem in photos:
    yard = fast[f"OpenCV/Edges/density-matched/{stem}"]
    row = [stem, f"{yard.get('ms_per_MP', 0):.2f} ({yard.get('opencv_edges', 0):.0f} / "
           f"{yard.get('our_edges', 0):.0f})"]
    for n in (1, 2, 4, 8):
        v = per_mp(f"Fast/Edges/threads:{n}/{stem}", fast)
        row.append("—" if v is None else f"{v:.2f}")
    out("| " + " | ".join(row) + " |")
out("")

out("## Stages and halves, ms (ms per megapixel)")
out("")
header = "| stage | " + " | ".join(f"Tarquel {p} | OpenCV {p}" for p in pictures) + " |"
out(header)
out("|" + "---|" * (1 + 2 * len(pictures)))
def cell(name, table=median):
    if name not in table:
        return "—"
    return f"{fmt(table[name]['real_time'])} ({table[name].get('ms_per_MP', 0.0):.2f})"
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
out("The plain PixelGrid path, for comparison:")
out("")
out("| half | " + " | ".join(pictures) + " |")
out("|" + "---|" * (1 + len(pictures)))
for half in ["ColorHalf", "ShapeHalf"]:
    out(f"| plain {half} | " + " | ".join(cell(f"Plain/{half}/{p}") for p in pictures) + " |")
out("")
out("The fast kernels against the byte stages they replace, ms per megapixel, one thread:")
out("")
out("| photo | smoothing bytes → fast | suppression bytes → fast | hysteresis bytes → fast | detector bytes → fast |")
out("|---|---|---|---|---|")
def pair(a, b):
    x, y = per_mp(a, fast), per_mp(b, fast)
    return "—" if x is None or y is None else f"{x:.2f} → {y:.2f}"
for stem in photos:
    out(f"| {stem} | {pair(f'Bytes/Smoothing/{stem}', f'Fast/Smoothing/{stem}')} | "
        f"{pair(f'Bytes/Suppression/{stem}', f'Fast/Suppression/{stem}')} | "
        f"{pair(f'Bytes/Hysteresis/{stem}', f'Fast/Hysteresis/{stem}')} | "
        f"{pair(f'Bytes/Edges/{stem}', f'Fast/Edges/threads:1/{stem}')} |")
out("")

out("## Where the time goes now")
out("")
# The stage benchmarks of tarquel_bench time the byte stages; the detector now runs the fast
# kernels, so the edge half's share comes from fast-kernel-bench.
large = pictures[0]
stem = stem_of.get(large)
parts = [(f"colour half: {stage}", ms(f"Tarquel/Stage/{stage}/{large}"))
         for stage in ("Mask", "Dilation", "Erosion", "Measure")]
parts.append(("Grey", ms(f"Tarquel/Stage/Grey/{large}")))
detector = ms(f"Fast/Edges/threads:1/{stem}", fast) if stem else None
kernels = [(f"edge detector: {k}", ms(f"Fast/{k}/{stem}", fast) if stem else None)
           for k in ("Smoothing", "Suppression", "Hysteresis")]
parts += kernels
if detector and all(t for _, t in kernels):
    parts.append(("edge detector: the rest (differences, magnitudes, histogram, bands)",
                  max(detector - sum(t for _, t in kernels), 0.0)))
parts.append(("ShapeTest", ms(f"Tarquel/Stage/ShapeTest/{large}")))
parts = [(s, t) for s, t in parts if t]
total = sum(t for _, t in parts)
out(f"Both halves on {large}, one thread, largest first (sum of the parts {total:.0f} ms, each "
    f"timed alone; the whole analysis took {fmt(ms(f'Tarquel/BothHalves/{large}'))} ms; the "
    f"edge detector alone {fmt(detector)} ms):")
out("")
for stage, t in sorted(parts, key=lambda st: -st[1]):
    out(f"- {stage}: {t:.1f} ms ({100 * t / total:.0f} %)")
out("")
open(output, "w").write("\n".join(lines) + "\n")
PYTHON
# The locked-down decoding workers against the in-process path (bench/sandbox-bench.sh).
echo "run-bench: the decoding workers against the in-process path" >&2
sandbox_runs=5
[[ -n $quick ]] && sandbox_runs=1
{
  echo "## Decoding in the locked-down workers"
  echo ""
  echo "\`bench/sandbox-bench.sh\`: tarquel-scan in-process and with \`--sandbox\` (whole process,"
  echo "the workers' start included) on 120 shared photos resized to 4 MP, medians:"
  echo ""
  echo '```'
  TARQUEL_SCAN=$scan "$root/bench/sandbox-bench.sh" 120 $sandbox_runs
  echo '```'
  echo ""
} >>"$output"
cat "$root/bench/PerformanceNotes.md" >>"$output"
echo "run-bench: wrote $output" >&2
