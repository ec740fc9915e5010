# bash completion for schedule-inspect: its commands, each command's options
# and, for `run`, the job keys of the user's schedule.

_schedule_inspect_jobs() {
  "$1" run --list 2>/dev/null
}

_schedule_inspect() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="due expand next explain check week run status write-cmd"
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return 0
  fi
  case $prev in
    --helper | --file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
    --at | --from | -n | --position) return 0 ;;
  esac
  local options="--help"
  case $command in
    due) options+=" --at" ;;
    expand) options+=" --position" ;;
    next) options+=" --from -n" ;;
    check) options+=" --json --from --helper" ;;
    week) options+=" --from --helper" ;;
    run) options+=" --wait --list --helper --file" ;;
    status) options+=" --helper" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $command == run ]]; then
    local IFS=$'\n'
    mapfile -t COMPREPLY < <(compgen -W "$(_schedule_inspect_jobs "${COMP_WORDS[0]}")" -- "$cur")
  elif [[ $command == check || $command == week ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _schedule_inspect schedule-inspect
