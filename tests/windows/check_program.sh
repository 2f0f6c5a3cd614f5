#!/usr/bin/env bash
# check_program.sh BUNDLE WINE_RUN FIND_TEXT MODE
# Starts marvik.exe out of the Windows folder BUNDLE under wine (through
# WINE_RUN, with no paths to the kit: the folder must hold all it needs) on
# a virtual X server, with no board, as a Windows user would start it, and
# checks through the window system what the user sees: the caption, the
# client size, a frame without sizing, the status text (read from a
# screenshot by FIND_TEXT), and that a close request ends the program with
# status 0.
#
# MODE "alt-f4": the user's Alt+F4 on the window; the board's diagnostics
# are asked for (QT_LOGGING_RULES) and must come on standard error, with the
# reason that no board is attached. MODE "no-display": the
# program's environment has no DISPLAY, as on Windows, where nothing sets
# it; the close request is Windows' own (taskkill: WM_CLOSE to the window).
set -euo pipefail
bundle=$1
wine_run=$2
find_text=$3
mode=$4
source "$(dirname "$0")/../../scripts/wine-lib.sh"
source "$(dirname "$0")/../../scripts/xserver-lib.sh"

readonly Caption="Marvik (USB)"
readonly CaptionPattern='^Marvik \(USB\)$'
readonly ClientSize="338x281"
readonly StatusText="Couldn't open port! Please restart application to retry!"
readonly StatusTop=262 # the status bar's rows, 19 of them, in client coordinates
readonly StatusHeight=19
readonly StartDeadlineS=30 # wine's start-up and the window's
readonly EndDeadlineS=10

# A wine prefix of these runs' own: wine's desktop process stays bound to
# the X server it first met, and each run has a server of its own. Every
# wine process in it is ended before and after a run.
: "${MARVIK_WINDOWS_KIT:?the Windows kit folder (scripts/build-windows.sh path)}"
MARVIK_WINE_PREFIX="$(dirname "$MARVIK_WINDOWS_KIT")/wine-desktop"
export MARVIK_WINE_PREFIX

# A display of its own.
work="" # start_wine_desktop sets it, with server and program
start_wine_desktop || exit 1

exe=$(windows_path "$bundle/marvik.exe")
# The prefix made (the first time) and wine's services up, before the clock
# of the program's start runs.
timeout 120 "$wine_run" cmd /c exit
if [[ "$mode" == no-display ]]; then
    # wine itself keeps its X connection; the program's environment is
    # Windows', made by cmd without DISPLAY.
    check=$("$wine_run" cmd /c "set DISPLAY=&& set DISPLAY" 2>&1 || true)
    grep -q "not defined" <<<"$check" || {
        echo "the fixture does not clear DISPLAY for the program: $check"
        exit 1
    }
    MARVIK_WINE_BARE=1 "$wine_run" cmd /c "set DISPLAY=&& $exe" >"$work/out" 2>&1 &
else
    QT_LOGGING_RULES="marvik.board=true" MARVIK_WINE_BARE=1 \
        "$wine_run" "$exe" >"$work/out" 2>"$work/err" &
fi
program=$!

window=$(find_program_window "$CaptionPattern" "$program" "$StartDeadlineS")
if [[ -z "$window" ]]; then
    echo "no window captioned \"$Caption\" within ${StartDeadlineS} s; the program wrote:"
    cat "$work/out"
    exit 1
fi
fail=0
echo "window $window: $(xdotool getwindowname "$window")"

size=$(window_client_size "$window")
echo "client size $size"
if [[ "$size" != "$ClientSize" ]]; then
    echo "the client area is $size, not $ClientSize"
    fail=1
fi

# The frame of a window of fixed size: no sizing border (WS_THICKFRAME), so
# that its system menu offers no "Size", and no maximise. Wine tells the
# window system the window's styles as Motif hints: flags, functions,
# decorations, ...
readonly MotifFunctionResize=0x2 MotifFunctionMaximize=0x10 MotifDecorationResize=0x4
hints=$(xprop -id "$window" _MOTIF_WM_HINTS 2>&1 || true)
echo "$hints"
if [[ "$hints" =~ =\ *(0x[0-9a-f]+),\ *(0x[0-9a-f]+),\ *(0x[0-9a-f]+) ]]; then
    functions=${BASH_REMATCH[2]}
    decorations=${BASH_REMATCH[3]}
    if ((functions & MotifFunctionResize || functions & MotifFunctionMaximize ||
        decorations & MotifDecorationResize)); then
        echo "the window can be resized or maximised through its frame or system menu"
        fail=1
    fi
else
    echo "the window has no frame hints"
    fail=1
fi

# The status text, once the window has painted it.
found=0
for _ in $(seq 20); do
    import -display "$DISPLAY" -window "$window" "$work/window.png" 2>/dev/null || true
    if [[ -s "$work/window.png" ]] &&
        "$wine_run" "$find_text" "$(windows_path "$work/window.png")" 0 "$StatusTop" \
            "${ClientSize%x*}" "$StatusHeight" "$StatusText" >"$work/find.log" 2>&1; then
        found=1
        break
    fi
    sleep 0.25
done
cat "$work/find.log"
if ((!found)); then
    echo "the status bar does not show \"$StatusText\""
    cp "$work/window.png" "${TMPDIR:-/tmp}/marvik-windows-$mode.png" 2>/dev/null || true
    fail=1
fi

# The close request.
if [[ "$mode" == no-display ]]; then
    "$wine_run" taskkill /im marvik.exe
else
    xdotool windowfocus --sync "$window"
    xdotool key alt+F4
fi
status=""
for _ in $(seq $((EndDeadlineS * 10))); do
    if ! kill -0 "$program" 2>/dev/null; then
        wait "$program" && status=0 || status=$?
        break
    fi
    sleep 0.1
done
program_pid=$program
program=""
if [[ -z "$status" ]]; then
    echo "marvik.exe did not end within ${EndDeadlineS} s of the close request"
    kill "$program_pid" 2>/dev/null || true
    exit 1
fi
echo "exit status $status"
if [[ "$status" != 0 ]]; then
    echo "the program wrote:"
    cat "$work/out"
    fail=1
fi
if [[ "$mode" == alt-f4 ]]; then
    readonly Diagnostic="marvik.board: open failed at OpenInstance: status 0xE0001104: "
    readonly Reason="no board with the expected vendor and product ID is attached"
    if ! grep -qF "$Diagnostic" "$work/err" || ! grep -qF "$Reason" "$work/err"; then
        echo "the board's diagnostics did not come on standard error; it had:"
        cat "$work/err"
        fail=1
    fi
fi
exit $fail
