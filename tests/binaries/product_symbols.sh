#!/usr/bin/env bash
# Fails when a product binary holds code of the references or of the tests:
#   tests/binaries/product_symbols.sh BINARY...
# Every symbol a binary defines (nm, demangled) is checked against the namespaces of the
# references (tarquel::reference::), of the tests' helpers (tarquel::testing::) and of
# GoogleTest (testing::), and against the entry points of the reference and the test hooks by
# name, whatever their namespace: the plain operators and the plain edge detector's stages,
# PixelGrid, the superseded byte stages, the fast kernels' whole-plane forms, the grid steps,
# the scripted runs of the window and the tests' fault seams. Prints every symbol found as
# "NAME holds SYMBOL", and how many symbols it read.
set -euo pipefail
(($# > 0)) || { echo "usage: product_symbols.sh BINARY..." >&2; exit 2; }

namespaces='(^|[^A-Za-z0-9_:])(tarquel::reference::|tarquel::testing::|testing::)'
entries='CannyDetect|SmoothSeparable|ComputeDifferences|ComputeMagnitude|ThinByNonMaxima|LinkStrongEdges|PickThresholds|FollowWeakEdges'
entries+='|DilateGrid|ErodeGrid|MeasureFireRows|TestFlameShape|ExamineFlameShape|AllocatePixelGrid'
entries+='|SmoothBytes|ThinByNonMaximaBytes|LinkStrongEdgesBytes'
entries+='|SmoothFast|SmoothRowsFast|ThinByIntegers|ThinRowsByIntegers|LinkBitPlanes'
entries+='|ComputeMagnitudesFromSmoothed|MagnitudeRowsFromSmoothed'
entries+='|ReadChannelGrids|BuildFireColorMask|ToGrayGrid|WidenToGrid|BytesOf'
entries+='|RunScriptedDemo|RunPreparedSession|ThreadStartFailure|AllocationLimit'
names="(^|[^A-Za-z0-9_])(${entries})\\(|(^|[^A-Za-z0-9_])PixelGrid([^A-Za-z0-9_]|\$)"

status=0
for binary in "$@"; do
  name=$(basename "$binary")
  symbols=$(nm -C --defined-only "$binary")
  count=$(wc -l <<<"$symbols")
  if ((count < 100)); then
    echo "$name: only $count symbols read; is it the binary?" >&2
    exit 2
  fi
  found=$(cut -d' ' -f3- <<<"$symbols" | grep -E "$namespaces|$names" | sort -u || true)
  if [[ -n $found ]]; then
    sed "s/^/$name holds /" <<<"$found"
    status=1
  else
    echo "$name: $count symbols, none of the references or the tests"
  fi
done
exit $status
