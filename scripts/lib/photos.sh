# shellcheck shell=bash
# Sourced by the scripts that need the shared photos; searches as tests/support/SharedPhotos.h
# does:
#   1. $TARQUEL_PHOTOS, when set (and then nothing else, so that a wrong setting shows);
#   2. ROOT/../shared/data/photos, the shared folder beside the clone;
#   3. ROOT/../../shared/data/photos, beside the folder of a git worktree.

# tarquel_find_photos ROOT: prints the folder's absolute path; returns 1, printing nothing,
# when no candidate is a folder.
tarquel_find_photos() {
  local root=${1:?usage: tarquel_find_photos ROOT}
  local candidates=()
  if [[ -n "${TARQUEL_PHOTOS+set}" ]]; then
    candidates=("$TARQUEL_PHOTOS")
  else
    candidates=("$root/../shared/data/photos" "$root/../../shared/data/photos")
  fi
  local candidate
  for candidate in "${candidates[@]}"; do
    if [[ -d "$candidate" ]]; then
      (cd "$candidate" && pwd)
      return 0
    fi
  done
  return 1
}
