#!/usr/bin/env bash
# A smoke run of a build, for a machine without a display: Marvik against the
# virtual board on a virtual X server (xvfb-run), for a few seconds. Reports
# how many output reports reached the board and saves a screenshot of both
# windows; scripts/run.sh does this where there is no display.
#
#   scripts/smoke-run.sh BUILD_DIR [ARGS...]
#     ARGS go to the virtual board's tool (see marvik-virtual-board --help).
#
# Writes BUILD_DIR/run-smoke.jsonl (the board's event log) and
# BUILD_DIR/run-smoke.png (the screenshot), removing what an earlier run
# left there first; with MARVIK_SMOKE_DIR set, into that folder instead. A run that fails (the tool or Marvik ends early, Marvik's
# window never shows, no report reaches the board) says so and exits with
# status 1; its figures and screenshot are not reported.
set -euo pipefail

build=${1:?usage: scripts/smoke-run.sh BUILD_DIR [ARGS...]}
shift
marvik=$build/app/marvik
board_tool=$build/tools/virtual-board/marvik-virtual-board
smoke_seconds=4
# How long Marvik's window may take to show: the X server, the tool and
# Marvik's start, on a slow machine.
show_seconds=30
out_dir=${MARVIK_SMOKE_DIR:-$build}
log=$out_dir/run-smoke.jsonl
shot=$out_dir/run-smoke.png

# A failed run keeps its own event log, to read, but no screenshot.
failed() {
    rm -f "$shot"
    echo "Smoke run failed: $*" >&2
    exit 1
}

for program in "$marvik" "$board_tool"; do
    [[ -x "$program" ]] || failed "$program was not built"
done
rm -f "$log" "$shot"

# Inside the virtual X server: the tool (which starts Marvik), then, once
# Marvik's window shows, the run, the screenshot and the end by a signal (no
# window manager is there to close the windows); the tool ends Marvik with
# it. Exit status 1 with one line on standard error when anything of that
# fails.
status=0
xvfb-run -a -s "-screen 0 1100x640x24 -dpi 96" bash -c '
    board_tool=$1 log=$2 marvik=$3 seconds=$4 shot=$5 show=$6
    shift 6
    "$board_tool" --inputs "1 0 1 64 128 192" --log "$log" "$@" "$marvik" &
    tool=$!
    window=
    for ((tenth = 0; tenth < show * 10; tenth++)); do
        kill -0 "$tool" 2>/dev/null || break
        window=$(xdotool search --onlyvisible --name "^Marvik \(USB\)$" 2>/dev/null | head -n 1) || true
        [[ -n "$window" ]] && break
        sleep 0.1
    done
    if ! kill -0 "$tool" 2>/dev/null; then
        code=0
        wait "$tool" || code=$?
        echo "the virtual board ended before Marvik'"'"'s window showed (exit status $code)" >&2
        exit 1
    fi
    if [[ -z "$window" ]]; then
        kill -TERM "$tool"
        wait "$tool" || true
        echo "Marvik'"'"'s window did not show within $show s" >&2
        exit 1
    fi
    sleep "$seconds"
    if ! kill -0 "$tool" 2>/dev/null; then
        code=0
        wait "$tool" || code=$?
        echo "the virtual board ended during the run (exit status $code)" >&2
        exit 1
    fi
    import -silent -window root "$shot" || { rm -f "$shot"; echo "no screenshot could be taken" >&2; }
    kill -TERM "$tool"
    code=0
    wait "$tool" || code=$?
    if ((code != 0)); then
        echo "the virtual board ended with exit status $code after the close" >&2
        exit 1
    fi
' smoke "$board_tool" "$log" "$marvik" "$smoke_seconds" "$shot" "$show_seconds" "$@" || status=$?
((status == 0)) || failed "see the line above"
[[ -s "$log" ]] || failed "the virtual board wrote no event log"
reports=$(grep -c '"kind":"out"' "$log" || true)
((reports > 0)) || failed "Marvik sent the virtual board no output report in ${smoke_seconds} s"
echo "Smoke run: Marvik sent the virtual board $reports output reports in ${smoke_seconds} s."
if [[ -s "$shot" ]]; then
    echo "Event log: $log; screenshot of both windows: $shot"
else
    echo "Event log: $log; no screenshot"
fi
