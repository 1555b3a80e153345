# fish completion for shotlux(1): commands, options, window ids (with their app
# and title) and app names, asked of the running desktop through
# `shotlux list --json`.

# The windows of `shotlux list --json` from the shotlux being completed, one
# JSON object a line; nothing when the companion does not answer in time. The
# pattern takes each string whole, so braces in a title do not cut a window,
# and matches no object that holds another (the response around them).
function __shotlux_windows
    set -l tool (commandline -opc)[1]
    timeout 3 $tool list --json 2>/dev/null | string match -ra '\{(?:"(?:[^"\\\\]|\\\\.)*"|[^"{}])*\}'
end

# A text member of a window object, unescaped.
function __shotlux_text -a name window
    string match -rq '[{,]"'$name'":"(?<text>(?:[^"\\\\]|\\\\.)*)"' -- $window
    or return
    string replace -a '\\/' / -- $text | string replace -a '\\"' '"' | string replace -a '\\\\' '\\'
end

function __shotlux_window_ids
    for window in (__shotlux_windows)
        string match -rq '[{,]"id":(?<id>-?\d+)' -- $window
        and printf '%s\t%s: %s\n' $id (__shotlux_text app $window) (__shotlux_text title $window)
    end
end

function __shotlux_apps
    for window in (__shotlux_windows)
        __shotlux_text app $window
    end | sort -u
end

set -l commands capture list help
complete -c shotlux -f
complete -c shotlux -n "not __fish_seen_subcommand_from $commands" -a capture -d 'Capture a window or the main display to a PNG'
complete -c shotlux -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the windows on screen'
complete -c shotlux -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the help'
complete -c shotlux -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the help'
complete -c shotlux -n "not __fish_seen_subcommand_from $commands" -s v -l version -d 'Show the version'
complete -c shotlux -n '__fish_seen_subcommand_from capture' -l app -x -a '(__shotlux_apps)' -d 'The app whose frontmost window to capture'
complete -c shotlux -n '__fish_seen_subcommand_from capture' -l window-id -x -a '(__shotlux_window_ids)' -d 'The window to capture'
complete -c shotlux -n '__fish_seen_subcommand_from capture' -l screen -d 'Capture the main display'
complete -c shotlux -n '__fish_seen_subcommand_from capture' -l out -r -F -d 'The PNG file to write'
complete -c shotlux -n '__fish_seen_subcommand_from capture list' -l json -d 'Print JSON'
