#!/usr/bin/env bash
# Sets up, builds and starts Marvik.
#
# With the board plugged in, Marvik runs on it. Without one, Marvik runs
# against the virtual board (marvik-virtual-board), whose panel opens beside
# Marvik's window: its check boxes and sliders are the board's inputs, its
# LEDs the outputs that Marvik sends. Arguments go to the virtual board's
# tool (see marvik-virtual-board --help), for example --animate.
#
#   scripts/run.sh [--virtual] [ARGS...]
#     --virtual   use the virtual board even when a real one is plugged in
#
# Without an X display there is nothing to show the windows on: the script
# says so and, as a smoke run, starts both under a virtual X server (xvfb-run)
# for a few seconds, reports what reached the board and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

virtual=0
if [[ "${1:-}" == "--virtual" ]]; then
    virtual=1
    shift
fi

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

build=build/default
marvik=$build/app/marvik
board_tool=$build/tools/virtual-board/marvik-virtual-board

# The board's identity as this build has it: vendor ID from the build
# setting, product ID fixed by the firmware.
vendor_setting=$(sed -n 's/^BoardVendorId:[A-Z]*=//p' "$build/CMakeCache.txt")
vendor=$(printf '%04x' "$((vendor_setting))")
product=0000

board_present() {
    local dir
    for dir in /sys/bus/usb/devices/*; do
        [[ -r "$dir/idVendor" && -r "$dir/idProduct" ]] || continue
        if [[ "$(<"$dir/idVendor")" == "$vendor" && "$(<"$dir/idProduct")" == "$product" ]]; then
            return 0
        fi
    done
    return 1
}

if ((virtual == 0)) && board_present; then
    echo "Board $vendor:$product found: starting Marvik on it."
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Marvik is a desktop" >&2
        echo "program and needs one. Start it from a desktop session." >&2
        exit 1
    fi
    exec "$marvik"
fi

if [[ ! -x "$board_tool" ]]; then
    echo "No board $vendor:$product plugged in, and the virtual board was not built" >&2
    echo "(it needs the tests' emulated board: configure with -DBUILD_TESTING=ON)." >&2
    exit 1
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    if ((virtual == 0)); then
        echo "No board $vendor:$product plugged in: starting Marvik against the virtual board."
    fi
    exec "$board_tool" "$@" "$marvik"
fi

# No display: a smoke run on a virtual X server.
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Marvik and the virtual"
echo "board's panel are desktop windows and need one. Run this script from a desktop"
echo "session to use them. Meanwhile, a smoke run on a virtual X server:"
smoke_seconds=4
log=$build/run-smoke.jsonl
shot=$build/run-smoke.png
# The window manager is missing too, so the tool is ended by a signal; it
# ends Marvik with it.
xvfb-run -a -s "-screen 0 1100x640x24 -dpi 96" bash -c '
    "$1" --inputs "1 0 1 64 128 192" --log "$2" "${@:6}" "$3" &
    tool=$!
    sleep "$4"
    import -silent -window root "$5" || true
    kill -TERM "$tool"
    wait "$tool" || true
' smoke "$board_tool" "$log" "$marvik" "$smoke_seconds" "$shot" "$@"
reports=$(grep -c '"kind":"out"' "$log" || true)
echo "Smoke run: Marvik sent the virtual board $reports output reports in ${smoke_seconds} s."
echo "Event log: $log; screenshot of both windows: $shot"
((reports > 0))
