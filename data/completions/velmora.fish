# fish completion for velmora: one command per call, --verbose with any of them,
# --lock and --add-from-screen after --desktop, --json after --list.

# The command given so far (--list=QUERY counts as --list), or nothing.
function __velmora_command
    for word in (commandline -opc)[2..-1]
        switch $word
            case --verbose
            case '--*'
                string replace -r '=.*' '' -- $word
                return
            case -h
                echo -- $word
                return
        end
    end
end

function __velmora_no_command
    test -z "$(__velmora_command)"
end

function __velmora_command_is -a name
    test "$(__velmora_command)" = $name
end

# True when the word before the cursor is an option that takes a file.
function __velmora_wants_file
    contains -- (commandline -opc)[-1] --add --export-aegis --restore
end

complete -c velmora -f
complete -c velmora -n "not __fish_seen_argument -l verbose -l help -s h -l version" -l verbose -d "Print notes such as memory that could not be locked"

complete -c velmora -n __velmora_no_command -l desktop -d "Open the window with desktop manners"
complete -c velmora -n __velmora_no_command -l change-password -d "Re-seal the store under a new password"
complete -c velmora -n __velmora_no_command -l list -d "Print the current codes (of the accounts matching QUERY)"
complete -c velmora -n __velmora_no_command -l add -r -F -d "Add the accounts in FILE to the store"
complete -c velmora -n __velmora_no_command -l import -d "Seal ./codes.txt into a new store"
complete -c velmora -n __velmora_no_command -l export -d "Write the store to ./codes.txt, unencrypted"
complete -c velmora -n __velmora_no_command -l export-aegis -r -F -d "Write every account to a new encrypted Aegis vault"
complete -c velmora -n __velmora_no_command -l backups -d "List the backups of the store"
complete -c velmora -n __velmora_no_command -l restore -r -F -d "Make the backup FILE the store"
complete -c velmora -n __velmora_no_command -l prune-backups -d "Remove old backups, also the last copies of removed accounts"
complete -c velmora -n __velmora_no_command -s h -l help -d "Show the commands, options and statuses"
complete -c velmora -n __velmora_no_command -l version -d "Show the version"
complete -c velmora -n __velmora_wants_file -F

complete -c velmora -n "__velmora_command_is --desktop; and not __fish_seen_argument -l lock -l add-from-screen" -l lock -d "Lock the running window"
complete -c velmora -n "__velmora_command_is --desktop; and not __fish_seen_argument -l lock -l add-from-screen" -l add-from-screen -d "Add the accounts of the QR codes on the screen"
complete -c velmora -n "__velmora_command_is --list; and not __fish_seen_argument -l json" -l json -d "Print the codes as one JSON array"
