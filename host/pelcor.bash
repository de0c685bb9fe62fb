# bash completion for pelcor(1): the commands, each command's options and
# arguments. cmake --install puts it where bash-completion looks for it
# (share/bash-completion/completions/pelcor); source it to try it from the
# sources. The lists follow each command's --help, which the host tests hold
# it to.

# The options every command takes before it or after it, and each command's
# own (the program's options a command does not take are left out).
_pelcor_commands="create update floppy obdr auto-update version demo status refresh check ls"
_pelcor_program_options="-q --quiet -v --verbose --machine --home --os-version --no-progress --version --help"

_pelcor_options_of() {
  local machine="-q --quiet -v --verbose --machine --home --os-version"
  case "$1" in
    create) echo "$machine --no-progress --strict --dry-run --json --help" ;;
    update) echo "$machine --no-progress --strict --dry-run --json --help" ;;
    floppy | obdr | auto-update | version) echo "$machine --help" ;;
    demo) echo "-q --quiet -v --verbose --os-version --help" ;;
    status) echo "-q --quiet --machine --home --json --help" ;;
    refresh) echo "-q --quiet -v --verbose --machine --home --no-progress --json --strict --dry-run --help" ;;
    check | ls) echo "--json --help" ;;
  esac
}

_pelcor() {
  local cur prev command word i
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"

  # The value of an option that takes one.
  case "$prev" in
    --machine)
      COMPREPLY=($(compgen -f -X '!*.toml' -- "$cur") $(compgen -d -S / -- "$cur"))
      compopt -o nospace -o filenames 2>/dev/null
      return 0
      ;;
    --home)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return 0
      ;;
    --os-version)
      COMPREPLY=($(compgen -W "3 4 5" -- "$cur"))
      return 0
      ;;
  esac

  # The command: the first word that is no option nor an option's value.
  command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    case "$word" in
      --machine | --home | --os-version) ((i++)) ;;
      -*) ;;
      *)
        command="$word"
        break
        ;;
    esac
  done

  if [[ -z "$command" ]]; then
    if [[ "$cur" == -* ]]; then
      COMPREPLY=($(compgen -W "$_pelcor_program_options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_pelcor_commands" -- "$cur"))
    fi
    return 0
  fi

  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_pelcor_options_of "$command")" -- "$cur"))
    return 0
  fi
  case "$command" in
    auto-update) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
    floppy) COMPREPLY=($(compgen -W "A B" -- "$cur")) ;;
    demo)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      ;;
    update | check | ls)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      ;;
  esac
  return 0
}

complete -F _pelcor pelcor
