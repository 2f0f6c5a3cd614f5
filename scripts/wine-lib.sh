# shellcheck shell=bash
# What the scripts that run Marvik's Windows build under wine share; sourced,
# not run.

# A Unix path as wine's drive Z: names it.
windows_path() {
    local path=${1//\//\\}
    echo "Z:$path"
}

# wine's server: the 64-bit one that Debian's wine64 runs, else the one on
# the PATH.
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver || echo wineserver)

# Ends every wine process of the prefix $1 (nothing when none runs).
end_wine_prefix() {
    WINEPREFIX=$1 "$wineserver" -k 2>/dev/null || true
}

# start_wine_desktop [SCREEN]: what a check of a Windows program under wine
# runs on: a scratch folder ($work), an X server of its own ($server, see
# xserver-lib.sh, which the caller sources) and no wine process left in the
# prefix $MARVIK_WINE_PREFIX. The caller sets $program to the program under
# test; all of it is ended when the script exits.
start_wine_desktop() {
    work=$(mktemp -d)
    server=""
    program=""
    trap end_wine_desktop EXIT
    end_wine_prefix "$MARVIK_WINE_PREFIX"
    start_x_server "$work" "$@" || return 1
    # shellcheck disable=SC2154 # set by start_x_server, in xserver-lib.sh
    server=$x_server_pid
}
end_wine_desktop() {
    if [[ -n "$program" ]]; then
        kill "$program" 2>/dev/null || true
    fi
    end_wine_prefix "$MARVIK_WINE_PREFIX"
    stop_process "$server" || true
    rm -rf "$work"
}

# find_program_window PATTERN PID DEADLINE_S: the X window named PATTERN,
# once program PID shows it; nothing when the program ends or the deadline
# passes first.
find_program_window() {
    local pattern=$1 pid=$2 deadline=$((SECONDS + $3)) window=""
    while ((SECONDS < deadline)); do
        window=$(xdotool search --name "$pattern" 2>/dev/null | head -n 1 || true)
        [[ -n "$window" ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25 # a look for the window four times a second, up to the deadline
    done
    echo "$window"
}

# window_client_size WINDOW: the X window's size, WIDTHxHEIGHT, as xwininfo
# gives it (the client area, without the window manager's frame).
window_client_size() {
    local geometry
    geometry=$(xwininfo -id "$1")
    echo "$(sed -n 's/^ *Width: //p' <<<"$geometry")x$(sed -n 's/^ *Height: //p' <<<"$geometry")"
}
