#!/usr/bin/env bash
# Measures `tarquel-scan merge` on 1,000,000 generated records: wall time and peak resident
# memory of the merge, which sorts in bounded memory (sorted runs spilled to temporary files,
# then merged), so the peak should stay near the buffer size whatever the record count.
#   bench/merge-bench.sh TARQUEL_SCAN [RECORDS] [SHARDS]
# The records are real ones (about 1 KB each) and reach every shard out of path order, so
# nothing is gained from already sorted input. Needs python3 and /usr/bin/time.
set -euo pipefail

scan=${1:?usage: merge-bench.sh TARQUEL_SCAN [RECORDS] [SHARDS]}
records=${2:-1000000}
shards=${3:-8}
[[ -x "$scan" ]] || { echo "merge-bench: $scan is not executable" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "merge-bench: /usr/bin/time is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each record is a real one of tarquel-scan (a 1038 x 550 photo, its evidence included) under
# its own name; the shards hold what the sharding rule gives them (FNV-1a 64 of the name),
# and their summaries the counts and the selection's hash, so that the merge checks every
# record and summary as it would a real run's.
python3 - "$records" "$shards" "$work/shard" <<'END'
import sys
records, shards, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
MASK = (1 << 64) - 1
def fnv(data, h=0xcbf29ce484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & MASK
    return h
figures = ('"width":1038,"height":550,"color_measure":419,"color":true,"shape":false,'
           '"fire":false,"edge_pixels":63309,"explain":{"color":{"rule_pixels":120,'
           '"dilated_pixels":718,"measure":419,"threshold":90,"margin":329,"near_miss":false},'
           '"shape":{"top_sum":15567,"bottom_sum":13791,"upper_row":137,"upper_first":169,'
           '"upper_last":972,"lower_row":545,"lower_first":304,"lower_last":985,"checks":['
           '{"id":"a","name":"fewer_edges_on_top","value":15567,"bound":13791.0,"pass":false},'
           '{"id":"b","name":"upper_starts_right","value":169,"bound":259.5,"pass":false},'
           '{"id":"c","name":"upper_is_wide","value":803,"bound":148.28571428571428,"pass":true},'
           '{"id":"d","name":"lower_starts_left","value":304,"bound":259.5,"pass":false},'
           '{"id":"e","name":"lower_is_wide","value":681,"bound":519.0,"pass":true}],'
           '"first_failed":"a","near_miss":false}}')
files = [open(f"{out}{k}.jsonl", "w") for k in range(shards)]
count = [0] * shards
names = []
for i in range(records):
    # The folder scrambles the order; the number keeps every path unique.
    name = f"archive/{(i * 7919) % 997:03d}/IMG_{i:07d}.jpg"
    names.append(name.encode())
    k = fnv(name.encode()) % shards
    files[k].write('{"file":"%s",%s}\n' % (name, figures))
    count[k] += 1
selection = 0xcbf29ce484222325
for name in sorted(names):
    selection = fnv(name + b"\0", selection)
for k in range(shards):
    files[k].write('{"summary":{"shard":%d,"of":%d,"inputs":%d,"analysed":%d,"errors":0,'
                   '"analysis_version":"1","selection":"%016x","selection_inputs":%d}}\n'
                   % (k + 1, shards, count[k], count[k], selection, records))
    files[k].close()
END

echo "merge-bench: $records records in $shards shards, $(du -sh "$work" | cut -f1) on disk" >&2
/usr/bin/time -f '%e %M' -o "$work/time" \
  "$scan" merge --output "$work/merged.jsonl" "$work"/shard*.jsonl
read -r seconds kilobytes < "$work/time"

lines=$(wc -l < "$work/merged.jsonl")
[[ "$lines" -eq $((records + 1)) ]] || { echo "merge-bench: $lines lines, expected $((records + 1))" >&2; exit 1; }
# Every path here sorts the same as its whole line ('"' is below every byte of a path).
head -n "$records" "$work/merged.jsonl" | LC_ALL=C sort -c || { echo "merge-bench: not sorted" >&2; exit 1; }
echo "merge of $records records: ${seconds} s, peak RSS $((kilobytes / 1024)) MiB"
