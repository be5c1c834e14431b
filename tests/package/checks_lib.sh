# shellcheck shell=bash
# Sourced by the checks that run inside the clean system. Each failed check prints one line
# naming what is wrong and counts in $failures.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# check DESCRIPTION COMMAND...: runs COMMAND, quiet unless it fails.
check() {
  local what=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    pass "$what"
  else
    fail "$what: $(printf '%s' "$output" | tail -n 3 | tr '\n' ' ')"
  fi
}
need_file() {
  if [[ -f "$1" ]]; then pass "$1"; else fail "missing $1"; fi
}
# rated LIMIT UNIT COMMAND...: the overall exposure that COMMAND (a systemd-analyze
# security, the unit appended) gives the unit is at most LIMIT.
rated() {
  local limit=$1 unit=$2
  shift 2
  local score
  score=$("$@" "$unit" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  if [[ -n "$score" ]] && awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s <= l) }'; then
    pass "$unit rated $score (at most $limit)"
  else
    fail "$unit rated '${score:-nothing}', more than $limit"
  fi
}
# The record apart from "file", which names where the picture was.
without_file() { sed 's/^{"file":"[^"]*",//'; }
