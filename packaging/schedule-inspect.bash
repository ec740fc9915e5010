# bash completion for schedule-inspect: its commands and each command's
# options and operands, as the tool itself lists them (`commands
# --options`), paths as ls would complete them and, for an operand KEY, the
# job keys of the schedule it would read (the one named with --file, when
# given).

# A word as the shell will pass it: quotes and backslashes removed, a
# leading ~/ made the home folder.
_schedule_inspect_dequote() {
  local word=$1
  case $word in
    \'*\') word=${word:1:${#word}-2} ;;
    \"*\") word=${word:1:${#word}-2} ;;
    \'* | \"*) word=${word:1} ;;
    *) word=$(printf '%s' "$word" | sed 's/\\\(.\)/\1/g') ;;
  esac
  [[ $word == "~/"* ]] && word=$HOME/${word:2}
  printf '%s' "$word"
}

# The keys of the schedule, one a line: of FILE when given.
_schedule_inspect_jobs() {
  local tool=$1 file=$2
  if [[ -n $file ]]; then
    "$tool" run --list --file "$file" 2>/dev/null
  else
    "$tool" run --list 2>/dev/null
  fi
}

_schedule_inspect() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool
  tool=$(_schedule_inspect_dequote "${COMP_WORDS[0]}")
  # Each command's line: " --flag --option= OPERAND ".
  local -A words=()
  local commands="" name rest
  while read -r name rest; do
    [[ -n $name ]] || continue
    words[$name]=" $rest "
    commands+="$name "
  done < <("$tool" commands --options 2>/dev/null)
  local command="" file="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      [[ $word == -* ]] || command=$word
    elif [[ ${words[$command]} == *" $word= "* ]]; then
      # An option's value is no operand.
      [[ $word == --file ]] && ((i + 1 < COMP_CWORD)) &&
        file=$(_schedule_inspect_dequote "${COMP_WORDS[i + 1]}")
      ((i++))
    fi
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands help --help --version -V" -- "$cur")
    return 0
  fi
  if [[ $command == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    return 0
  fi
  local line=${words[$command]}
  if [[ $line == *" $prev= "* ]]; then
    case $prev in
      --helper | --file)
        # As ls completes: folders get a slash, spaces are quoted.
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        ;;
      --user) mapfile -t COMPREPLY < <(compgen -u -- "$cur") ;;
    esac
    return 0
  fi
  local options="--help" parts
  read -ra parts <<<"$line"
  for word in "${parts[@]}"; do
    [[ $word == -* ]] && options+=" ${word%=}"
  done
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $line == *" KEY "* ]]; then
    local IFS=$'\n' key
    COMPREPLY=()
    while IFS= read -r key; do
      [[ $key == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$key")")
    done < <(_schedule_inspect_jobs "$tool" "$file")
  elif [[ $line == *" FILE "* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _schedule_inspect schedule-inspect
