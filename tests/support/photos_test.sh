#!/usr/bin/env bash
# scripts/lib/photos.sh against the layouts of SharedPhotosTest.cpp.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/photos.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# check NAME EXPECTED(relative, or - for nothing) FOLDERS... [-- OVERRIDE]
check() {
  local name=$1 expected=$2
  shift 2
  rm -rf "${scratch:?}"/*
  local override=
  while [[ $# -gt 0 ]]; do
    if [[ $1 == -- ]]; then
      override=$2
      break
    fi
    mkdir -p "$scratch/$1"
    shift
  done
  local found status
  if [[ -n "$override" ]]; then
    found=$(TARQUEL_PHOTOS="$scratch/$override" tarquel_find_photos "$scratch/wt/repo")
  else
    found=$(unset TARQUEL_PHOTOS; tarquel_find_photos "$scratch/wt/repo")
  fi
  status=$?
  if [[ $expected == - ]]; then
    if [[ $status -eq 0 ]]; then
      echo "FAIL $name: found $found, expected nothing"
      failures=$((failures + 1))
    fi
  elif [[ $status -ne 0 || "$found" != "$(cd "$scratch/$expected" && pwd)" ]]; then
    echo "FAIL $name: found '$found' (status $status), expected $scratch/$expected"
    failures=$((failures + 1))
  fi
}

check "beside the clone" wt/shared/data/photos wt/repo wt/shared/data/photos
check "beside the worktrees" shared/data/photos wt/repo shared/data/photos
check "both: the nearer wins" wt/shared/data/photos wt/repo wt/shared/data/photos shared/data/photos
check "neither" - wt/repo wt/shared/data
check "the override wins" mine wt/repo wt/shared/data/photos mine -- mine
check "a missing override finds nothing" - wt/repo wt/shared/data/photos -- gone

if [[ $failures -ne 0 ]]; then
  exit 1
fi
echo "photos.sh: every layout found as expected"
