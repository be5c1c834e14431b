#!/usr/bin/env bash
# tarquel-serve under load, beside tarquel-scan on the same machine in the same run:
# - requests per second on a 4 MP photo (by_the_water.jpg, 2560 x 1600) POSTed raw to
#   /v1/analyse by wrk at as many connections as the machine has CPUs, against tarquel-scan
#   --jobs N's photos per second on a folder of 20 x N copies of the same photo, in turns,
#   three rounds (target: >= 0.8 x);
# - the latency of a 320 x 320 crop of it (the size Frigate sends) POSTed as DeepStack's
#   multipart "image" to /v1/vision/detection at 16 connections (target: p99 <= 20 ms).
#
#   bench/serve-bench.sh [BUILD_DIR] [OUTPUT.md]    (default build/bench; output: standard output)
#
# Needs wrk and jpegtran (scripts/install-deps.sh --bench), python3 and hyperfine. SECONDS_EACH
# sets each wrk run's length (default 20). TARQUEL_PHOTOS overrides the photos folder.
set -euo pipefail
build=${1:-build/bench}
output=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/photos.sh"
photos=$(tarquel_find_photos "$root") || { echo "serve-bench: no photos; set TARQUEL_PHOTOS" >&2; exit 1; }
serve=$build/serve/tarquel-serve
scan=$build/cli/tarquel-scan
for tool in "$serve" "$scan"; do
  [[ -x $tool ]] || { echo "serve-bench: $tool is missing; build the bench preset" >&2; exit 1; }
done
for need in wrk jpegtran hyperfine python3; do
  command -v $need >/dev/null || { echo "serve-bench: $need is not installed (scripts/install-deps.sh --bench)" >&2; exit 1; }
done
seconds=${SECONDS_EACH:-20}
cores=$(nproc)
photo=$photos/by_the_water.jpg

work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The folder: twenty copies per CPU, so that every job has many photos to take.
copies=$((20 * cores))
mkdir "$work/folder"
for ((i = 0; i < copies; ++i)); do cp "$photo" "$work/folder/copy-$i.jpg"; done
"$scan" --jobs "$cores" --quiet "$work/folder" >/dev/null  # warm: the copies in the page cache

# The crop, cut losslessly from the photo's middle, and its DeepStack request body.
jpegtran -crop 320x320+1120+640 -copy none -outfile "$work/crop.jpg" "$photo"
python3 - "$work/crop.jpg" "$work/crop.body" <<'PYTHON'
import sys
picture = open(sys.argv[1], "rb").read()
boundary = b"tarquelbenchboundary"
body = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="image"; filename="crop.jpg"\r\n'
        b"Content-Type: image/jpeg\r\n\r\n" + picture + b"\r\n--" + boundary +
        b'\r\nContent-Disposition: form-data; name="min_confidence"\r\n\r\n0.4\r\n--' + boundary + b"--\r\n")
open(sys.argv[2], "wb").write(body)
PYTHON
cat >"$work/post.lua" <<'LUA'
local file = io.open(os.getenv("BENCH_BODY"), "rb")
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = os.getenv("BENCH_TYPE")
LUA

"$serve" --listen 127.0.0.1:0 --port-file "$work/port" --log-format json 2>"$work/serve.log" &
server=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
port=$(cat "$work/port")

run_wrk() {  # connections body content-type route result
  BENCH_BODY=$2 BENCH_TYPE=$3 wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${seconds}s" --latency \
    -s "$work/post.lua" "http://127.0.0.1:$port$4" >"$5"
  if grep -q "Non-2xx" "$5"; then
    echo "serve-bench: some answers were not 200:" >&2
    cat "$5" >&2
    exit 1
  fi
}
# The machine may be shared: the two are measured in turns, three rounds, and the medians kept.
for round in 1 2 3; do
  start=$(date +%s.%N)
  "$scan" --jobs "$cores" --quiet "$work/folder" >/dev/null
  end=$(date +%s.%N)
  echo "$copies $start $end" >>"$work/scan.times"
  run_wrk "$cores" "$photo" image/jpeg /v1/analyse "$work/photo-$round.wrk"
done
run_wrk 16 "$work/crop.body" "multipart/form-data; boundary=tarquelbenchboundary" /v1/vision/detection \
  "$work/crop.wrk"

python3 - "$work" "$cores" "$copies" "$seconds" "$(date -u +%Y-%m-%d)" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(cut -d' ' -f1-3 /proc/loadavg)" >"$work/page.md" <<'PYTHON'
import re, sys
import statistics
work, cores, copies, seconds, day, cpu, load = sys.argv[1:8]
cores, copies = int(cores), int(copies)
scan_rates = [int(n) / (float(end) - float(start)) for n, start, end in
              (line.split() for line in open(work + "/scan.times"))]
scan_rate = statistics.median(scan_rates)

def wrk(path):
    text = open(path).read()
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    def ms(label):
        value, unit = re.search(r"^\s+%s\s+([\d.]+)(us|ms|s)\s*$" % label, text, re.M).groups()
        return float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    return rate, ms("50%"), ms("99%")

rounds = sorted(wrk(work + "/photo-%d.wrk" % r) for r in (1, 2, 3))
photo_rate, photo_p50, photo_p99 = rounds[1]
crop_rate, crop_p50, crop_p99 = wrk(work + "/crop.wrk")
ratio = photo_rate / scan_rate
print("| measure | figure | target |")
print("|---|---|---|")
print("| tarquel-scan --jobs %d, folder of %d copies of the 4 MP photo | %.1f photos/s (rounds: %s) | |"
      % (cores, copies, scan_rate, ", ".join("%.0f" % r for r in scan_rates)))
print("| tarquel-serve, the same photo POSTed to /v1/analyse by %d connections | %.1f requests/s (rounds: %s; p50 %.0f ms, p99 %.0f ms) | |"
      % (cores, photo_rate, ", ".join("%.0f" % r[0] for r in rounds), photo_p50, photo_p99))
print("| ratio | %.2f | >= 0.8 %s |" % (ratio, "met" if ratio >= 0.8 else "NOT MET"))
print("| 320 x 320 crop as DeepStack's multipart to /v1/vision/detection, 16 connections | %.0f requests/s, p50 %.2f ms, p99 %.2f ms | p99 <= 20 ms %s |"
      % (crop_rate, crop_p50, crop_p99, "met" if crop_p99 <= 20 else "NOT MET"))
print()
print("%s, %d CPUs (%s), wrk runs of %s s, the medians of three rounds taken in turns; load before %s."
      % (day, cores, cpu, seconds, load))
PYTHON
if [[ -n $output ]]; then
  cp "$work/page.md" "$output"
fi
cat "$work/page.md"
