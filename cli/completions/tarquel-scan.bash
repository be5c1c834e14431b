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
    --save-mask | --save-edges | --save-overlay | --report)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -j | --jobs | --shard | --max-memory)
      return
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    local opts="-h --help -V --version -r --recursive --files-from -0 --null --json --csv --save-mask --save-edges --save-overlay --report -j --jobs --shard --max-memory -q --quiet --only-fire --fire-status"
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  # Folders, and files named as pictures.
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(jpg|JPG|jpeg|JPEG|png|PNG)' -- "$cur"))
}
complete -o filenames -o bashdefault -F _tarquel_scan tarquel-scan
