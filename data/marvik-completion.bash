# Bash completion for marvik-io, marvik-virtual-board and marvik-board-gadget,
# installed once under each program's name. The options come from the
# program's own --help, so that they are written in one place; the values
# that options take are completed here.

# The options that `program --help` names.
_marvik_options()
{
    "$1" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u
}

# Sets cur and prev, taking "--option=value" as two words, as readline splits it.
_marvik_words()
{
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
}

_marvik_reply_words()
{
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

_marvik_reply_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_marvik_io()
{
    local cur prev
    _marvik_words
    case $prev in
    -f | --format)
        _marvik_reply_words 'text csv json sr'
        return
        ;;
    -o | --outputs)
        _marvik_reply_words '000 001 010 011 100 101 110 111'
        return
        ;;
    --port)
        # The ports of the boards attached now, as marvik-io lists them
        # (which opens each free board for a moment to tell whether it opens).
        _marvik_reply_words "$("${COMP_WORDS[0]}" --list --format csv 2>/dev/null | tail -n +2 | cut -d, -f1)"
        return
        ;;
    --output)
        _marvik_reply_files
        return
        ;;
    -n | --count | -p | --period)
        COMPREPLY=()
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        _marvik_reply_words "$(_marvik_options "${COMP_WORDS[0]}")"
    fi
}

# The options that the virtual board and the gadget share.
_marvik_board_tool()
{
    case $prev in
    --log | --replay)
        _marvik_reply_files
        return 0
        ;;
    --fault)
        _marvik_reply_words 'answer silent short stall echo fail-write unplug plug'
        return 0
        ;;
    --udc)
        _marvik_reply_words "$(ls /sys/class/udc 2>/dev/null)"
        return 0
        ;;
    --inputs | --vendor-id | --product-id)
        COMPREPLY=()
        return 0
        ;;
    esac
    if [[ $cur == -* ]]; then
        _marvik_reply_words "$(_marvik_options "${COMP_WORDS[0]}")"
        return 0
    fi
    return 1
}

_marvik_board_gadget()
{
    local cur prev
    _marvik_words
    _marvik_board_tool
}

_marvik_virtual_board()
{
    local cur prev
    _marvik_words
    _marvik_board_tool && return
    # PROGRAM: a command, then its own arguments, completed as that
    # command's where bash-completion is loaded, else as files.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* && ${COMP_WORDS[i - 1]} != --@(log|replay|fault|udc|inputs|vendor-id|product-id) ]]; then
            if declare -F _command_offset >/dev/null; then
                _command_offset "$i"
            else
                _marvik_reply_files
            fi
            return
        fi
    done
    mapfile -t COMPREPLY < <(compgen -c -- "$cur")
}

complete -F _marvik_io marvik-io
complete -F _marvik_virtual_board marvik-virtual-board
complete -F _marvik_board_gadget marvik-board-gadget
