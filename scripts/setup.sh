#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Marvik
# need, where they are missing. Safe to run again.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config clang-format git
    qt6-base-dev libgl-dev libusb-1.0-0-dev
    # run: the window's font
    fonts-dejavu-extra
    # tests: the emulated board, the X server, key presses and screenshots
    umockdev libumockdev-dev xvfb xdotool x11-utils x11-apps imagemagick
    # tests: the close request that the end-to-end tests send as a window manager would
    libxcb1-dev
    # tests: desktop integration and packaging checks
    desktop-file-utils appstream dpkg-dev file lintian udev
    # benchmarks and the fuzz target: callgrind's instruction counts, clang with libFuzzer
    valgrind clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    sudo=()
else
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
