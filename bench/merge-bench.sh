#!/usr/bin/env bash
# Measures `tarquel-scan merge` on 1,000,000 generated records: wall time and peak resident
# memory of the merge, which sorts in bounded memory (sorted runs spilled to temporary files,
# then merged), so the peak should stay near the buffer size whatever the record count.
#   bench/merge-bench.sh TARQUEL_SCAN [RECORDS] [SHARDS]
# The records look like real ones (about 150 bytes each) and reach every shard out of path
# order, so nothing is gained from already sorted input. Needs awk and /usr/bin/time.
set -euo pipefail

scan=${1:?usage: merge-bench.sh TARQUEL_SCAN [RECORDS] [SHARDS]}
records=${2:-1000000}
shards=${3:-8}
[[ -x "$scan" ]] || { echo "merge-bench: $scan is not executable" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "merge-bench: /usr/bin/time is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v records="$records" -v shards="$shards" -v out="$work/shard" 'BEGIN {
  for (i = 0; i < records; ++i) {
    k = i % shards
    # The folder scrambles the order; the number keeps every path unique.
    printf "{\"file\":\"archive/%03d/IMG_%07d.jpg\",\"width\":4032,\"height\":3024," \
           "\"color_measure\":%d,\"color\":%d,\"shape\":0,\"fire\":0,\"edge_pixels\":%d}\n",
           (i * 7919) % 997, i, i % 5000, (i % 5000 > 90 ? 1 : 0), (i * 31) % 900000 >> (out k ".jsonl")
    count[k]++
  }
  for (k = 0; k < shards; ++k) {
    printf "{\"summary\":{\"shard\":%d,\"of\":%d,\"inputs\":%d,\"analysed\":%d,\"errors\":0," \
           "\"analysis_version\":\"1\",\"selection\":\"0123456789abcdef\"}}\n",
           k + 1, shards, count[k], count[k] >> (out k ".jsonl")
  }
}'

echo "merge-bench: $records records in $shards shards, $(du -sh "$work" | cut -f1) on disk" >&2
/usr/bin/time -f '%e %M' -o "$work/time" \
  "$scan" merge --output "$work/merged.jsonl" "$work"/shard*.jsonl
read -r seconds kilobytes < "$work/time"

lines=$(wc -l < "$work/merged.jsonl")
[[ "$lines" -eq $((records + 1)) ]] || { echo "merge-bench: $lines lines, expected $((records + 1))" >&2; exit 1; }
# Every path here sorts the same as its whole line ('"' is below every byte of a path).
head -n "$records" "$work/merged.jsonl" | LC_ALL=C sort -c || { echo "merge-bench: not sorted" >&2; exit 1; }
echo "merge of $records records: ${seconds} s, peak RSS $((kilobytes / 1024)) MiB"
