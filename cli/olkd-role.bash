# bash completion of olkd-role. The words come from olkd-role itself, made from its
# verb table: `olkd-role __complete WORDS...` prints what may follow WORDS, the
# daemon's role and group names and the features of a command-group rule's scope among
# them where they fit (quietly none when the daemon cannot be reached), and ":files"
# where a file name fits; file names are then completed as such (-o filenames).

_olkd_role()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local IFS=$'\n'
    local -a words list
    words=($("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null))
    local w files=0
    for w in "${words[@]}"; do
        if [[ $w == :files ]]; then
            files=1
        else
            list+=("$w")
        fi
    done
    COMPREPLY=($(compgen -W "${list[*]}" -- "$cur"))
    if ((files)); then
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
    return 0
}

complete -F _olkd_role olkd-role
