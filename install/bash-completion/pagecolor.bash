# Bash completion of pagecolor-print and pagecolor-inspect.
# The options, and which of them take a value, are read from the program's
# own --help each time, so they follow whatever the installed program
# offers; the values of the options that take a name are listed here.
# Installed once under each program's name for bash-completion's loader.

# One line per option in the program's --help: the option, a tab, and the
# placeholder of its value (empty when it takes none).
_pagecolor_options() {
  local line usage part option value
  local -a parts names
  while IFS= read -r line; do
    # Option lines are indented and start with a dash; two spaces end the
    # option part and start the description.
    [[ $line =~ ^[[:space:]]+(-[^[:space:]].*)$ ]] || continue
    usage=${BASH_REMATCH[1]}
    usage=${usage%%  *}
    value=
    names=()
    IFS=',' read -ra parts <<< "$usage"
    for part in "${parts[@]}"; do
      part=${part# }
      [[ $part == -* ]] || continue
      option=${part%%[ =[]*}
      names+=("$option")
      if [[ $part != "$option" && -z $value ]]; then
        value=${part#"$option"}
        value=${value#[ =]}
      fi
    done
    for option in "${names[@]}"; do
      printf '%s\t%s\n' "$option" "$value"
    done
  done < <(LC_ALL=C "$1" --help 2>/dev/null)
}

# The names an option's value may take, one a line; nothing when the value
# is free (a number, a name) or a file.
_pagecolor_values() {
  local program=${1##*/} option=$2 placeholder=$3
  if [[ $program == pagecolor-print ]]; then
    case $option in
      --mode) printf '%s\n' mono gray gray-compressed cmyk-1bit cmyk cmyk-compressed; return ;;
      --paper)
        printf '%s\n' A3 A4 A5 B4 B5 letter half-letter legal executive government-legal \
          government-letter ledger F4 A3-wide monarch envelope-10 DL C5 C6 international-B5 custom:
        return ;;
      --orientation) printf '%s\n' portrait landscape; return ;;
      --resolution) printf '%s\n' 300 600; return ;;
      --duplex) printf '%s\n' off short long; return ;;
      --tray) printf '%s\n' auto 1 2 3 4; return ;;
      --media)
        printf '%s\n' plain plain-1 plain-2 plain-3 plain-4 plain-5 plain-6 plain-7 transparency \
          thick thick-front thick-back extra-thick-front extra-thick-back
        return ;;
      --resolution-improvement) printf '%s\n' on off; return ;;
      --scale) printf '%s\n' auto auto-fit fit fill none; return ;;
      --level) printf '%s\n' 0 1 2 3; return ;;
    esac
  fi
  # Otherwise choices written a|b|c in --help.
  placeholder=${placeholder%% *}
  if [[ $placeholder == *'|'* && $placeholder != *[A-Z]* ]]; then
    local IFS='|'
    printf '%s\n' $placeholder
  fi
}

# The option whose value is the word after word, if any, by the
# placeholders of _pagecolor. A placeholder in brackets is an optional
# value, given only with '='.
_pagecolor_pending() {
  local word=$1 letter j
  if [[ $word == --* ]]; then
    [[ $word != *=* && -n ${placeholders[$word]} && ${placeholders[$word]} != '['* ]] &&
      printf '%s' "$word"
  elif [[ $word == -?* ]]; then
    # Bundled short options: the first one that takes a value takes the
    # rest of the word, or the next word when it is the last.
    for ((j = 1; j < ${#word}; j++)); do
      letter=-${word:j:1}
      if [[ -n ${placeholders[$letter]} && ${placeholders[$letter]} != '['* ]]; then
        ((j == ${#word} - 1)) && printf '%s' "$letter"
        return
      fi
    done
  fi
}

_pagecolor() {
  local program=$1 cur=${COMP_WORDS[COMP_CWORD]} word option value prefix=''
  local pending='' i
  local -i onlyFiles=0
  local -a options=()
  local -A placeholders=()
  while IFS=$'\t' read -r option value; do
    options+=("$option")
    placeholders[$option]=$value
  done < <(_pagecolor_options "$program")

  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $pending ]]; then
      # "--paper = A4" is how bash splits --paper=A4.
      [[ $word == = ]] || pending=
      continue
    fi
    ((onlyFiles)) && continue
    if [[ $word == -- ]]; then
      onlyFiles=1
    elif [[ $word == -* ]]; then
      pending=$(_pagecolor_pending "$word")
    fi
  done
  if ((!onlyFiles)) && [[ -n $pending && $cur == = ]]; then
    cur=
  elif ((!onlyFiles)) && [[ -z $pending && $cur == --*=* ]]; then
    # '=' is not a word break in this shell.
    pending=${cur%%=*}
    prefix=$pending=
    cur=${cur#*=}
  fi

  COMPREPLY=()
  if ((onlyFiles)) || [[ -z $pending && $cur != -* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  if [[ -z $pending ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
    return
  fi
  case ${placeholders[$pending]%% *} in
    FILE | PATH | FILE... | JOB)
      [[ -z $prefix ]] && compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -f -- "$cur")
      return ;;
    DIR | DIRECTORY)
      [[ -z $prefix ]] && compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -d -- "$cur")
      return ;;
  esac
  # Names match whatever their case, as the programs read them.
  local lower=${cur,,}
  while IFS= read -r value; do
    [[ ${value,,} == "$lower"* ]] && COMPREPLY+=("$prefix$value")
  done < <(_pagecolor_values "$program" "$pending" "${placeholders[$pending]}")
  # custom:WxH goes on without a space.
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *: ]] && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _pagecolor pagecolor-print pagecolor-inspect
