# bash completion for zorvane-cli and zorvane-sim.
# Subcommands and options are read from the program's own --help when TAB is pressed, so this file
# cannot fall behind the program. It is installed under each program's name because
# bash-completion loads completions by command name.

# Prints the CLI11 help of "$@" as lines: "sub NAME" (a subcommand), "pos NAME" (a positional),
# "opt NAME" (a flag) and "arg NAME TYPE" (an option that takes a value of TYPE).
_zorvane_help_items() {
  "$@" --help 2>/dev/null | awk '
        /^[A-Z][A-Za-z ]*:$/ { section = $0; next }
        !/^  [^ ]/ { next }
        section == "Subcommands:" { print "sub", $1; next }
        section == "Positionals:" { print "pos", $1; next }
        section == "Options:" && $1 ~ /^-/ {
            # CLI11 puts the value type (TEXT, UINT, ...) in capitals right after the names,
            # inside its 30-column name field; anything else there (Excludes: ...) means a flag.
            split(substr($0, 1, 30), field, " ")
            kind = field[2] ~ /^[A-Z][A-Z0-9_:]*$/ ? "arg" : "opt"
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) print kind, names[i], field[2]
        }'
}

_zorvane_serial_devices() {
  local d
  for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/* /dev/serial/by-path/*; do
    [[ -e "$d" ]] && printf '%s\n' "$d"
  done
}

_zorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' prog=${COMP_WORDS[0]}
  local i word sub='' items value_type=''
  COMPREPLY=()
  # A typed ~/ is not expanded in COMP_WORDS.
  # shellcheck disable=SC2088
  [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}

  # bash splits --opt=VALUE into the words --opt, = and VALUE.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=
  elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif ((COMP_CWORD >= 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi

  # The subcommand is the first word before the cursor that the program lists as one.
  items=$(_zorvane_help_items "$prog")
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word != -* ]] && grep -qxF "sub $word" <<<"$items"; then
      sub=$word
      items=$(_zorvane_help_items "$prog" "$sub")
      break
    fi
  done

  [[ $prev == -* ]] && value_type=$(awk -v o="$prev" '$1 == "arg" && $2 == o { print $3 }' <<<"$items")
  if [[ -n $value_type ]]; then
    compopt -o filenames 2>/dev/null
    if [[ $prev == --port || $prev == --device ]]; then
      local names
      names=$(_zorvane_serial_devices)
      # --port also takes a device server's port; the host and port are typed after this.
      [[ $prev == --port ]] && names+=$'\nrfc2217://\nsocket://'
      mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
      [[ ${COMPREPLY[*]} == *://* ]] && compopt -o nospace 2>/dev/null
      # A device the list misses (a simulator's link, a pseudo-terminal) is still a path.
      ((${#COMPREPLY[@]})) || mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif [[ $value_type == TEXT ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(awk '$1 == "opt" || $1 == "arg" { print $2 }' <<<"$items")" -- "$cur")
  elif [[ -z $sub ]] && grep -q '^sub ' <<<"$items"; then
    mapfile -t COMPREPLY < <(compgen -W "$(awk '$1 == "sub" { print $2 }' <<<"$items")" -- "$cur")
  elif grep -q '^pos ' <<<"$items"; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -F _zorvane zorvane-cli zorvane-sim
