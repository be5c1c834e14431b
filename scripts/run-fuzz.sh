#!/usr/bin/env bash
# Runs every fuzz target for a while and fails on any finding.
#   scripts/run-fuzz.sh BUILD_DIR [SECONDS]     (SECONDS per target, default 60)
# Each target starts from its committed seeds in fuzz/corpus/<target>/ plus the regression
# cases in fuzz/regressions/<target>/, copied into a scratch folder so that the inputs the
# fuzzer adds never land in the repository. A crash, a broken invariant, a leak, a timeout
# (-timeout=FUZZ_TIMEOUT seconds for one input, default 10) or running out of memory
# (-rss_limit_mb=2048) is a finding: the input is kept
# in the scratch folder, its path is printed, and the script exits 1 after the other targets.
set -uo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build_dir=$1
seconds=${2:-60}
timeout=${FUZZ_TIMEOUT:-10}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets=(fuzz_decode fuzz_operators fuzz_session fuzz_parsers fuzz_multipart fuzz_worker)

for target in "${targets[@]}"; do
  if [[ ! -x "$build_dir/fuzz/$target" ]]; then
    echo "run-fuzz: $build_dir/fuzz/$target is missing; build the fuzz preset first" >&2
    exit 2
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarquel-fuzz.XXXXXX")
echo "run-fuzz: ${seconds}s per target, work in $scratch"
failed=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target/corpus"
  findings="$scratch/$target/findings"
  mkdir -p "$corpus" "$findings"
  for seeds in "$source_dir/fuzz/corpus/$target" "$source_dir/fuzz/regressions/$target"; do
    if [[ -d "$seeds" ]]; then
      find "$seeds" -maxdepth 1 -type f ! -name README.md -exec cp {} "$corpus/" \;
    fi
  done
  log="$scratch/$target/log"
  # Leak checking stays on: a leak is a finding like any other.
  ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:symbolize=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build_dir/fuzz/$target" "$corpus" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  artifacts=$(find "$findings" -type f | wc -l)
  printf 'run-fuzz: %-15s %10s runs %8s exec/s %6s corpus files  exit %s\n' \
    "$target" "${runs:-?}" "${rate:-?}" "$units" "$status"
  if [[ $status -ne 0 || $artifacts -ne 0 ]]; then
    failed+=("$target")
    echo "run-fuzz: $target found a problem; the input is in $findings, the log is $log:" >&2
    grep -E -A 30 "ERROR: |invariant broken|runtime error|SUMMARY" "$log" | head -60 >&2
    find "$findings" -type f -printf 'run-fuzz: finding %p\n' >&2
  fi
done

passed=$((${#targets[@]} - ${#failed[@]}))
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "run-fuzz: findings in ${failed[*]} (kept in $scratch)" >&2
  echo "run-fuzz: $passed passed, ${#failed[@]} failed"
  exit 1
fi
rm -rf "$scratch"
echo "run-fuzz: $passed passed, 0 failed"
