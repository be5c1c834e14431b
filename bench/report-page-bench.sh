#!/usr/bin/env bash
# How soon the page of a large report is interactive: N small generated pictures (fire-coloured
# squares of many sizes, so the records differ) go through tarquel-scan --report, and headless
# Chromium opens the page R times. The page writes performance.now() into its root element
# (data-ready-ms) once its data is parsed, filtered, sorted and the first screen of cards is
# in the DOM; --dump-dom reads it back. Also timed: one sort by colour measure from the link.
#
#   bench/report-page-bench.sh [N] [RUNS]      (defaults: 10000 pictures, 5 runs)
#
# TARQUEL_SCAN overrides the binary (default build/default/cli/tarquel-scan). Needs chromium
# and python3 (its standard library only, to write the PNGs).
set -euo pipefail
count=${1:-10000}
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
scan=${TARQUEL_SCAN:-$top/build/default/cli/tarquel-scan}
[ -x "$scan" ] || { echo "report-page-bench: $scan is missing; run make build" >&2; exit 1; }
command -v chromium >/dev/null || { echo "report-page-bench: chromium is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/pictures" "$count" <<'PY'
import os, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
size = 48
for i in range(count):
    side = i % 24
    rows = b""
    for y in range(size):
        row = bytearray(b"\0")
        for x in range(size):
            inside = 8 <= x < 8 + side and 8 <= y < 8 + side
            row += bytes((255, 230, 150)) if inside else bytes((20, 20 + x, 40 + y))
        rows += bytes(row)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")
    with open(os.path.join(folder, "picture%05d.png" % i), "wb") as out:
        out.write(png)
PY
(cd "$work" && "$scan" -q --report report pictures >/dev/null)

ready() {
  chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
    --dump-dom "file://$work/report/index.html#$1" 2>/dev/null |
    grep -o 'data-ready-ms="[0-9.]*"' | head -1 | tr -dc '0-9.'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for hash in "" "sort=colour"; do
  figures=()
  for ((run = 0; run < runs; ++run)); do
    figures+=("$(ready "$hash")")
  done
  echo "report of $count pictures, #${hash:-(none)}: ready after ms: ${figures[*]}; median" \
    "$(printf '%s\n' "${figures[@]}" | median)"
done
echo "page size: $(du -k "$work/report/index.html" | cut -f1) KiB"
