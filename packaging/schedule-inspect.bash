# bash completion for schedule-inspect: its commands, each command's options,
# paths as ls would complete them and, for `run`, the job keys of the
# schedule it would read (the one named with --file, when given).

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
  local commands="due expand next explain check week run status jobs write-cmd help"
  local command="" file="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --file)
        ((i + 1 < COMP_CWORD)) &&
          file=$(_schedule_inspect_dequote "${COMP_WORDS[i + 1]}")
        ((i++))
        ;;
      --helper | --at | --from | -n | --position | --user) ((i++)) ;;
      -*) ;;
      *) [[ -z $command ]] && command=${COMP_WORDS[i]} ;;
    esac
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version -V" -- "$cur")
    return 0
  fi
  case $prev in
    --helper | --file)
      # As ls completes: folders get a slash, spaces are quoted.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --user)
      mapfile -t COMPREPLY < <(compgen -u -- "$cur")
      return 0
      ;;
    --at | --from | -n | --position) return 0 ;;
  esac
  local options="--help"
  case $command in
    due) options+=" --at" ;;
    expand) options+=" --position" ;;
    next) options+=" --from -n" ;;
    check) options+=" --json --from --helper --user" ;;
    week) options+=" --from --helper" ;;
    run) options+=" --wait --list --helper --file" ;;
    status) options+=" --json --helper --user" ;;
    jobs) options+=" --json --user" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $command == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$cur")
  elif [[ $command == run ]]; then
    local IFS=$'\n' key
    COMPREPLY=()
    while IFS= read -r key; do
      [[ $key == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$key")")
    done < <(_schedule_inspect_jobs "${COMP_WORDS[0]}" "$file")
  elif [[ $command == check || $command == week ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _schedule_inspect schedule-inspect
