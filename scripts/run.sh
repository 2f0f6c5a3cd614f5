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
#     --help      this text and the virtual board's options
#
# Without an X display there is nothing to show the windows on: the script
# says so and, as a smoke run (scripts/smoke-run.sh), starts both under a
# virtual X server (xvfb-run) for a few seconds, reports what reached the
# board and saves a screenshot; a smoke run that fails says so and ends the
# script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

virtual=0
if [[ "${1:-}" == "--virtual" ]]; then
    virtual=1
    shift
fi
help=0
for argument in "$@"; do
    [[ "$argument" == "--help" || "$argument" == "-h" ]] && help=1
done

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

if ((help)); then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    echo
    exec "$board_tool" --help
fi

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
    echo "(it is built on Linux wherever umockdev's development files are: scripts/setup.sh installs them)." >&2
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
exec scripts/smoke-run.sh "$build" "$@"
