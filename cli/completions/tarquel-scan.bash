# bash completion for tarquel-scan                                       -*- shell-script -*-

_tarquel_scan() {
  local cur prev
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"

  case "$prev" in
    --files-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      [[ "-" == "$cur"* ]] && COMPREPLY+=("-")
      return
      ;;
    --save-mask | --save-edges | --save-overlay | --report | --root | --watch)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --output | --store)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --exec)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --exec-on)
      COMPREPLY=($(compgen -W "all fire" -- "$cur"))
      return
      ;;
    -j | --jobs | --threads | --shard | --shard-count | --max-memory | --picture-timeout | --rescan | --poll | --settle | --exec-arg | --exec-jobs)
      return
      ;;
    --exec-env)
      COMPREPLY=($(compgen -e -- "$cur"))
      return
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    local opts="-h --help -V --version -r --recursive --files-from -0 --null --json --csv --save-mask --save-edges --save-overlay --report -j --jobs --threads --shard --max-memory -q --quiet --follow-links --only-fire --fire-status --picture-timeout --sandbox --no-sandbox --keep-orientation --shard-count --root --output --summary --store --verify --list --prune --watch --rescan --poll --settle --exec --exec-arg --exec-env --exec-jobs --exec-on"
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  # Folders, and files named as pictures.
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(jpg|JPG|jpeg|JPEG|png|PNG)' -- "$cur"))
}
complete -o filenames -o bashdefault -F _tarquel_scan tarquel-scan
