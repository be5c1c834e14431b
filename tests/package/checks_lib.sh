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
# decodes_in_worker NAME PID: PID has a decoding worker among its children (the same program
# started with --tarquel-decoding-worker), and that worker runs with no new privileges under
# more seccomp filters than PID has: the unit's, and its own allow-list on top.
decodes_in_worker() {
  local name=$1 parent=$2 child found=""
  # shellcheck disable=SC2013  # the children files hold PIDs separated by spaces
  for child in $(cat /proc/"$parent"/task/*/children 2>/dev/null); do
    if tr '\0' '\n' <"/proc/$child/cmdline" 2>/dev/null | sed -n 2p | grep -qx -- --tarquel-decoding-worker; then
      found=$child
      break
    fi
  done
  if [[ -z "$found" ]]; then
    fail "$name has no decoding worker"
    return
  fi
  local own theirs
  own=$(sed -n 's/^Seccomp_filters:\t//p' "/proc/$parent/status")
  theirs=$(sed -n 's/^Seccomp_filters:\t//p' "/proc/$found/status")
  if grep -qP '^NoNewPrivs:\t1$' "/proc/$found/status" && grep -qP '^Seccomp:\t2$' "/proc/$found/status" &&
    { [[ -z "$own" ]] || [[ "$theirs" -gt "$own" ]]; }; then
    pass "$name decodes in a worker (pid $found) under its own seccomp filter"
  else
    fail "$name's worker $found is not locked down: $(grep -E '^(NoNewPrivs|Seccomp)' "/proc/$found/status" | tr '\n' ' ')"
  fi
}
