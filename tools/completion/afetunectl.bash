# bash completion for afetunectl

_afetunectl() {
  local cur prev words cword
  # ':' is one of readline's word breaks, so "-s 001:002" arrives as
  # "-s" "001" ":" "002"; the words are joined back first.
  if declare -F _init_completion >/dev/null 2>&1; then
    _init_completion -n : || return
  else
    words=() cword=0
    # A piece is joined to the word before it when nothing separates them
    # on the line and one of the two is ':'.
    local j w rest gap pos=0
    for ((j = 0; j < ${#COMP_WORDS[@]}; j++)); do
      w=${COMP_WORDS[j]}
      rest=${COMP_LINE:pos}
      gap=${rest%%[![:space:]]*}
      if ((j > 0 && ${#gap} == 0)) && [[ $w == : || ${COMP_WORDS[j-1]} == : ]]; then
        words[-1]+=$w
      else
        words+=("$w")
      fi
      pos=$((pos + ${#gap} + ${#w}))
      ((j == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    cur=${words[cword]}
    prev=${words[cword-1]}
  fi

  # afetunectl's verb table.
  local verbs="%%VERBS%%"
  # The verb is the first word that is neither an option nor the value of -s.
  local i verb="" verb_at=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -s) ((i++)) ;;
      -*) ;;
      *) verb=${words[i]} verb_at=$i; break ;;
    esac
  done

  if [[ -z $verb ]]; then
    if [[ $prev == -s ]]; then
      # The attached devices' BUS:DEV, as the afetunectl being completed
      # lists them ("Bus 001 Device 002: ...").
      local ctl=${words[0]} locations
      locations=$("$ctl" list 2>/dev/null |
        sed -n 's/^Bus \([0-9]*\) Device \([0-9]*\):.*/\1:\2/p')
      COMPREPLY=($(compgen -W "$locations" -- "$cur"))
      # Readline replaces only what follows the word's last ':'.
      if [[ $cur == *:* ]]; then
        local k
        for k in "${!COMPREPLY[@]}"; do COMPREPLY[k]=${COMPREPLY[k]##*:}; done
      fi
      return
    fi
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "-s -a --help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$verbs" -- "$cur"))
    fi
    return
  fi

  # Names of both device types; like afetune, they are offered in the case
  # the user started with.
  # Only those that can be read: write-only ones have nothing to watch.
  local names="%%READABLE_NAMES%%"
  if [[ -n $cur && $cur == "${cur,,}" && $cur != -* ]]; then
    names=${names,,}
  fi

  case $verb in
    monitor)
      case $prev in
        -i|-n) return ;;  # seconds, a count
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-i -n --json --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
      fi
      ;;
    plot)
      if [[ $prev == -o ]]; then
        # The image: its extension picks SVG or PNG.
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
      fi
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --data --help" -- "$cur"))
        return
      fi
      # What to plot, then for AECFILTER the microphones not given yet.
      local what="" mics="0 1 2 3"
      for ((i = verb_at + 1; i < cword; i++)); do
        case ${words[i]} in
          -o) ((i++)) ;;
          -*) ;;
          *) if [[ -z $what ]]; then what=${words[i]^^}; else mics=${mics/${words[i]}/}; fi ;;
        esac
      done
      if [[ -z $what ]]; then
        local kinds="AECFILTER NLMODEL"
        [[ -n $cur && $cur == "${cur,,}" ]] && kinds=${kinds,,}
        COMPREPLY=($(compgen -W "$kinds" -- "$cur"))
      elif [[ $what == AECFILTER ]]; then
        COMPREPLY=($(compgen -W "$mics" -- "$cur"))
      fi
      ;;
    get)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--all --json --help" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
      fi
      ;;
    set)
      # NAME=, then the value is the user's.
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      elif [[ $cur != *=* ]]; then
        compopt -o nospace 2>/dev/null
        COMPREPLY=($(compgen -W "$names" -S = -- "$cur"))
      fi
      ;;
    list)
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
      ;;
    metrics)
      case $prev in
        --profile | -o)
          compopt -o filenames 2>/dev/null
          COMPREPLY=($(compgen -f -- "$cur"))
          return
          ;;
      esac
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--profile -o --help" -- "$cur"))
      ;;
    serve)
      case $prev in
        --listen) return ;;  # ADDR:PORT
      esac
      [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--listen --open --help" -- "$cur"))
      ;;
    store|restore|diff)
      # One FILE; "-" is standard output or input.
      local options="- --help"
      [[ $verb != store ]] && options="- --json --help"
      local given=0
      for ((i = verb_at + 1; i < cword; i++)); do
        [[ ${words[i]} == -?* ]] || ((given++))
      done
      if ((given > 0)); then
        return
      elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
      else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
  esac
}
complete -F _afetunectl afetunectl
