# bash completion for shotlux(1): commands, options, window ids and app names
# (asked of the running desktop through `shotlux list --json`).

# The JSON of `shotlux list --json` from the shotlux being completed; nothing
# when the companion does not answer within a few seconds.
_shotlux_list_json() {
  timeout 3 "$1" list --json 2>/dev/null
}

# One member of every window: its number (`id`) or its text (`app`), the text
# unescaped. Inside JSON strings every quote follows a backslash, so a member
# name matched after "{" or "," is never a part of a title.
_shotlux_members() {
  local name=$1 json=$2
  if [[ $name == id ]]; then
    grep -oE '[{,]"id":-?[0-9]+' <<<"$json" | cut -d: -f2
  else
    grep -oE '[{,]"'"$name"'":"([^"\\]|\\.)*"' <<<"$json" |
      sed -E 's/^."'"$name"'":"//; s/"$//; s/\\\//\//g; s/\\"/"/g; s/\\\\/\\/g' | sort -u
  fi
}

_shotlux() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'capture list help --help -h --version -v' -- "$cur")
    return
  fi
  case ${COMP_WORDS[1]} in
    capture)
      case $prev in
        --out)
          compopt -o filenames 2>/dev/null
          mapfile -t COMPREPLY < <(compgen -f -- "$cur")
          return
          ;;
        --window-id)
          mapfile -t COMPREPLY < <(compgen -W "$(_shotlux_members id "$(_shotlux_list_json "${COMP_WORDS[0]}")")" -- "$cur")
          return
          ;;
        --app)
          local app
          while IFS= read -r app; do
            [[ $app == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$app")")
          done < <(_shotlux_members app "$(_shotlux_list_json "${COMP_WORDS[0]}")")
          return
          ;;
      esac
      mapfile -t COMPREPLY < <(compgen -W '--app --window-id --screen --out --json' -- "$cur")
      ;;
    list)
      mapfile -t COMPREPLY < <(compgen -W '--json' -- "$cur")
      ;;
  esac
}
complete -F _shotlux shotlux
