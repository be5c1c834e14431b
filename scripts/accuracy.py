#!/usr/bin/env python3
"""Writes docs/ACCURACY.md from a tarquel-scan --json run over the labelled shared photos.

  scripts/accuracy.py [--scan BIN] [--photos DIR] [--output FILE]

BIN defaults to build/default/cli/tarquel-scan, DIR is searched as scripts/lib/photos.sh
does ($TARQUEL_PHOTOS, else ../shared/data/photos or ../../shared/data/photos beside the
source tree), FILE defaults to docs/ACCURACY.md. The page holds no time or path of the run,
so the same binary on the same photos writes the same bytes; the tests compare it.
"""

import argparse
import csv
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_photos():
    if "TARQUEL_PHOTOS" in os.environ:
        candidates = [os.environ["TARQUEL_PHOTOS"]]
    else:
        candidates = [
            os.path.join(ROOT, "..", "shared", "data", "photos"),
            os.path.join(ROOT, "..", "..", "shared", "data", "photos"),
        ]
    for candidate in candidates:
        if os.path.isdir(candidate):
            return os.path.abspath(candidate)
    return None


def read_labels(photos):
    with open(os.path.join(photos, "LABELS.csv"), newline="", encoding="utf-8") as labels:
        return list(csv.DictReader(labels))


def scan(binary, photos, names):
    """The records of one --json --summary run, by file name, and the analysis version."""
    run = subprocess.run(
        [binary, "--json", "--summary", "-q", "--"] + names,
        cwd=photos, capture_output=True, text=True, check=False)
    if run.returncode not in (0, 1):
        sys.exit(f"accuracy: {binary} exited with {run.returncode}: {run.stderr.strip()}")
    records = {}
    version = None
    for line in run.stdout.splitlines():
        record = json.loads(line)
        if "summary" in record:
            version = record["summary"]["analysis_version"]
        else:
            records[record["file"]] = record
    if version is None:
        sys.exit("accuracy: the run gave no summary")
    return records, version


def colour_text(record):
    colour = record["explain"]["color"]
    sign = ">" if record["color"] else "≤"
    near = " (near miss)" if colour["near_miss"] else ""
    return f"{colour['measure']} {sign} {colour['threshold']}{near}"


def number(value):
    return "none" if value is None else f"{value:g}"


def shape_text(record):
    shape = record["explain"]["shape"]
    if shape.get("too_short"):
        return "too short"
    failed = shape["first_failed"]
    if failed is None:
        return "passes"
    check = next(c for c in shape["checks"] if c["id"] == failed)
    if check["value"] is None:
        detail = f"{check['name']}: no edge on its row"
    else:
        sign = {"a": "≥", "b": "≤", "c": "≤", "d": "≥", "e": "≤"}[failed]
        detail = f"{check['name']}: {number(check['value'])} {sign} {number(check['bound'])}"
    others = [c["id"] for c in shape["checks"] if not c["pass"] and c["id"] != failed]
    also = f"; also fails {', '.join(others)}" if others else ""
    return f"fails {failed} ({detail}){also}"


def deciding(record, fire_label):
    """What decided the combined verdict, as the shape half runs first."""
    if record["fire"]:
        return "both halves passed"
    if not record["shape"]:
        return "the shape half (" + ("missed" if fire_label else "no alarm") + ")"
    return "the colour half"


def rate(count, total):
    return f"{count} of {total}" + (f" ({100 * count / total:.0f} %)" if total else "")


def yes(flag):
    return "yes" if flag else "no"


def page(labels, records, version):
    out = []
    out.append("# Accuracy on the labelled photos")
    out.append("")
    out.append("Written by `scripts/accuracy.py` from one `tarquel-scan --json` run over the")
    out.append("shared photos and their labels (`LABELS.csv`); do not edit it by hand. A test")
    out.append("checks that it states the current analysis version and, where the photos are")
    out.append("present, that the script still writes exactly this page.")
    out.append("")
    out.append(f"Analysis version: `{version}`")
    out.append("")
    out.append("The detector's rules are fixed (docs/ARCHITECTURE.md): a colour measure above")
    out.append("90 after the mask, two dilations and one erosion, and the five conditions of the")
    out.append("flame-shape test on the edge map. This page shows where those rules fail on real")
    out.append("photographs; it is not a claim of accuracy beyond these pictures.")
    out.append("")
    out.append("## Per photo")
    out.append("")
    out.append("| photo | label | kind | colour | shape | verdict | decided by |")
    out.append("|---|---|---|---|---|---|---|")
    for label in labels:
        record = records.get(label["file"])
        fire_label = label["fire"] == "1"
        if record is None or "error" in record and "width" not in record:
            reason = record["error"] if record else "not in the run"
            out.append(f"| {label['file']} | {'fire' if fire_label else 'no fire'} | "
                       f"{label['kind']} | error: {reason} | | | |")
            continue
        verdict = "fire" if record["fire"] else "no fire"
        right = "right" if record["fire"] == fire_label else "**wrong**"
        out.append(f"| {label['file']} | {'fire' if fire_label else 'no fire'} | {label['kind']} | "
                   f"{colour_text(record)} | {shape_text(record)} | {verdict}, {right} | "
                   f"{deciding(record, fire_label)} |")
    out.append("")

    analysed = [(label, records[label["file"]]) for label in labels
                if label["file"] in records and "width" in records[label["file"]]]
    negatives = [(label, record) for label, record in analysed if label["fire"] != "1"]
    positives = [(label, record) for label, record in analysed if label["fire"] == "1"]

    out.append("## False alarms on the photos without fire, per kind")
    out.append("")
    out.append("A false alarm is a half, or the combined verdict, saying fire on a photo")
    out.append("labelled without fire.")
    out.append("")
    out.append("| kind | photos | colour half | shape half | combined |")
    out.append("|---|---|---|---|---|")
    kinds = []
    for label, _ in negatives:
        if label["kind"] not in kinds:
            kinds.append(label["kind"])
    groups = [(kind, [r for l, r in negatives if l["kind"] == kind]) for kind in kinds]
    groups.append(("**all**", [r for _, r in negatives]))
    for kind, group in groups:
        total = len(group)
        out.append(f"| {kind} | {total} | {rate(sum(r['color'] for r in group), total)} | "
                   f"{rate(sum(r['shape'] for r in group), total)} | "
                   f"{rate(sum(r['fire'] for r in group), total)} |")
    out.append("")

    out.append("## Misses on the photos with fire")
    out.append("")
    out.append("| photo | colour half | shape half | combined | why |")
    out.append("|---|---|---|---|---|")
    for label, record in positives:
        out.append(f"| {label['file']} | {yes(record['color'])} | {yes(record['shape'])} | "
                   f"{'found' if record['fire'] else '**missed**'} | "
                   f"colour {colour_text(record)}; shape {shape_text(record)} |")
    missed = sum(1 for _, r in positives if not r["fire"])
    out.append("")
    out.append(f"Missed: {rate(missed, len(positives))} of the photos with fire.")
    out.append("")

    out.append("## Reading")
    out.append("")
    colour_alarms = sum(r["color"] for _, r in negatives)
    shape_alarms = sum(r["shape"] for _, r in negatives)
    combined_alarms = sum(r["fire"] for _, r in negatives)
    first_failed = {}
    for _, record in analysed:
        shape = record["explain"]["shape"]
        key = "too short" if shape.get("too_short") else shape["first_failed"] or "none"
        first_failed[key] = first_failed.get(key, 0) + 1
    stops = ", ".join(f"{key}: {count}" for key, count in sorted(first_failed.items()))
    alarm_kinds = [kind for kind, group in groups[:-1] if any(r["color"] for r in group)]
    out.append(f"- The colour half alone would raise {rate(colour_alarms, len(negatives))} false")
    out.append("  alarms; photos of these kinds hold enough pixels of the fire colour: "
               f"{', '.join(alarm_kinds) or 'none'}.")
    out.append(f"- The shape half passes {rate(shape_alarms, len(negatives))} of the photos")
    out.append(f"  without fire and {rate(sum(r['shape'] for _, r in positives), len(positives))}")
    out.append("  of those with fire; it stops at these conditions (first failed, over all")
    out.append(f"  photos): {stops}.")
    out.append(f"- The combined verdict raises {rate(combined_alarms, len(negatives))} false")
    out.append(f"  alarms and misses {rate(missed, len(positives))} photos with fire.")
    if combined_alarms == 0 and missed == len(positives):
        out.append("  It never fires on these photographs: the shape test wants a single")
        out.append("  outline, narrow above and wide below, on an otherwise quiet edge map, and")
        out.append("  the edge maps of these photographs hold edges all over the picture.")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", default=os.path.join(ROOT, "build", "default", "cli",
                                                       "tarquel-scan"))
    parser.add_argument("--photos", default=None)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "ACCURACY.md"))
    args = parser.parse_args()
    photos = args.photos or find_photos()
    if photos is None:
        sys.exit("accuracy: the shared photos were not found (set TARQUEL_PHOTOS)")
    labels = read_labels(photos)
    records, version = scan(args.scan, photos, [label["file"] for label in labels])
    text = page(labels, records, version)
    with open(args.output, "w", encoding="utf-8") as output:
        output.write(text)


if __name__ == "__main__":
    main()
