# bash completion for afetune-vdev. Its options and their choices are read
# from its own --help, so they are written down once; after "--" the command
# completes as a command line of its own.

_afetune_vdev() {
  local cword=$COMP_CWORD i
  local words=("${COMP_WORDS[@]}")

  # The command after "--", with its own completion where bash-completion has one.
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] || continue
    if declare -F _command_offset >/dev/null 2>&1; then
      _command_offset $((i + 1))
    elif ((cword == i + 1)); then
      COMPREPLY=($(compgen -c -- "${words[cword]}"))
    else
      COMPREPLY=($(compgen -f -- "${words[cword]}"))
    fi
    return
  done

  # The whole word being completed: '=' and ':' split it into several of
  # COMP_WORDS, and readline replaces only what follows the last of them.
  local word
  if [[ -n ${COMP_LINE-} ]]; then
    word=${COMP_LINE:0:COMP_POINT}
    word=${word##*[[:space:]]}
  else
    word=${words[cword]}
  fi
  local head=${word%"${word##*[=:]}"}

  local help
  help=$("${words[0]}" --help 2>/dev/null) || help=$(afetune-vdev --help 2>/dev/null) || return
  # The choices of an option from its help line: "  --type=smarthome|smarttv".
  _afetune_vdev_choices() {
    sed -n "s/^  $1=\\([a-z|]*\\) .*/\\1/p; s/^  $1=\\([a-z|]*\\)\$/\\1/p" <<<"$help" | tr '|' ' '
  }
  local kinds
  kinds=$(sed -n 's/.*(KIND: \([a-z, ]*\);.*/\1/p' <<<"$help" | tr -d ,)

  local candidates=() c
  case $word in
    --log=*)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "${word#--log=}"))
      return
      ;;
    --set=*=*) return ;;  # a value of the parameter's type
    --set=*)
      compopt -o nospace 2>/dev/null
      for c in %%NAMES%%; do candidates+=("--set=$c="); done
      ;;
    --fail=*:*) for c in $kinds; do candidates+=("${word%%:*}:$c"); done ;;
    --fail-reads=* | --fail-writes=* | --fail-get-config=*)
      for c in $kinds; do candidates+=("${word%%=*}=$c"); done
      ;;
    --devices=*:*)
      local upto=${word%"${word##*[:,]}"}
      for c in $(_afetune_vdev_choices --type); do candidates+=("$upto$c"); done
      ;;
    --*=*)
      for c in $(_afetune_vdev_choices "${word%%=*}"); do candidates+=("${word%%=*}=$c"); done
      ;;
    -*)
      # "  --name", "  --name=VALUE" or "  --name[=VALUE]" at the start of a help line.
      local line
      while read -r line; do
        case $line in
          *'[='*) candidates+=("${line%%\[*}" "${line%%\[*}=") ;;
          *=*) candidates+=("${line%%=*}=") ;;
          *) candidates+=("$line") ;;
        esac
      done < <(grep -oE '^  --[a-z-]+(\[?=)?' <<<"$help" | sed 's/^ *//')
      candidates+=(--)
      [[ ${#candidates[@]} -gt 0 ]] && compopt -o nospace 2>/dev/null
      ;;
    *) return ;;
  esac
  COMPREPLY=()
  for c in "${candidates[@]}"; do
    [[ $c == "$word"* ]] && COMPREPLY+=("${c#"$head"}")
  done
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} != *= ]]; then
    compopt +o nospace 2>/dev/null
  fi
}
complete -F _afetune_vdev afetune-vdev
