#!/bin/bash
# The bash completion of marvik-io and the programs that play the board, sourced as
# bash-completion sources it: each row is a command line typed so far (the
# last word the one being completed) and the completions it must offer.
# Usage: check_completion.sh COMPLETION_SCRIPT MARVIK_IO MARVIK_BOARD_GADGET MARVIK_VIRTUAL_BOARD
set -u
# shellcheck source=/dev/null
source "$1"
io=$2
gadget=$3
virtual=$4

failures=0
# Completes the words "$@" and compares the sorted offers with $expected.
check()
{
    local expected=$1 function=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local offered
    offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [[ "$offered" != "$expected " ]]; then
        echo "FAIL: ${COMP_WORDS[*]:1}<TAB>: offered '$offered', expected '$expected '"
        failures=$((failures + 1))
    fi
}

check "csv json sr text" _marvik_io "$io" --format ""
check "csv" _marvik_io "$io" --format = c
check "sr" _marvik_io "$io" -f s
check "--format" _marvik_io "$io" --form
check "--list" _marvik_io "$io" --li
check "--output --outputs" _marvik_io "$io" --outp
check "--port" _marvik_io "$io" -n 3 --po
check "" _marvik_io "$io" --count ""
check "short silent stall" _marvik_board_gadget "$gadget" --fault s
check "--replay" _marvik_board_gadget "$gadget" --rep
check "--headless" _marvik_virtual_board "$virtual" --hea
check "fail-write" _marvik_virtual_board "$virtual" --fault f

if ((failures > 0)); then
    exit 1
fi
echo "completion: every row offered as expected"
