#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Marvik
# need, where they are missing. Safe to run again.
#
#   scripts/setup.sh [--kernel] [--windows | --windows-packages]
#
# --kernel also sets up the kernel tier's guest kit: qemu, the static busybox,
# and Debian's kernel package downloaded into the kit's cache (not installed).
# --windows also sets up the Windows build: MinGW-w64, wine, and the kit of
# Windows Qt and libusb that scripts/build-windows.sh cross-builds from
# Debian's sources into its cache (once per machine; about 25 minutes on two
# cores). --windows-packages installs the Windows build's packages and leaves
# the kit to a later `scripts/build-windows.sh kit`.
set -euo pipefail
cd "$(dirname "$0")/.."

kernel=0
windows=0
windows_kit=0
for option in "$@"; do
    case $option in
    --kernel) kernel=1 ;;
    --windows) windows=1 windows_kit=1 ;;
    --windows-packages) windows=1 ;;
    *)
        echo "setup.sh: unknown option $option" >&2
        exit 2
        ;;
    esac
done

packages=(
    # build
    cmake g++ make pkg-config clang-format git
    # the test run's checks of the shell scripts
    shellcheck
    qt6-base-dev libgl-dev libusb-1.0-0-dev
    # build: dpkg-buildflags, for Debian's hardening flags
    dpkg-dev
    # build: the Python module (pybind11 and the interpreter's headers)
    pybind11-dev python3-dev
    # run: the window's font
    fonts-dejavu-extra
    # tests: the emulated board, the X server, key presses and screenshots
    umockdev libumockdev-dev xvfb xdotool x11-utils x11-apps imagemagick
    # tests: the close request that the end-to-end tests send as a window manager would
    libxcb1-dev
    # tests: desktop integration, the manual page and packaging checks
    desktop-file-utils appstream file lintian udev man-db devscripts
    # tests: the Python module's tests and benchmarks, and its type stubs' check
    python3-pytest python3-mypy
    # tests: what a screen reader sees, over the accessibility bus
    at-spi2-core dbus-daemon python3-pyatspi
    # tests: what a screen reader says: Orca, speaking through speech-dispatcher and espeak-ng
    orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
    # tests: the window on Wayland, under Weston, with Qt's Wayland plugin
    weston qt6-wayland
    # tests: marvik-io's sigrok session files read back, the zip by unzip and the samples by sigrok-cli
    sigrok-cli unzip
    # benchmarks and the fuzz target: callgrind's instruction counts, clang with libFuzzer
    valgrind clang libclang-rt-14-dev
)
if ((kernel)); then
    # the guest kit: the emulated machine, the guest's shell and tools, the
    # initramfs archive, the kernel image's decompression, the access that
    # logind would give the seat's user
    packages+=(qemu-system-x86 busybox-static cpio xz-utils acl)
fi
if ((windows)); then
    # the cross compiler (POSIX threads, as Qt needs), wine to run the
    # Windows programs with the form's font, the executable's resources read
    # back by the tests, and the installer's maker
    packages+=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine icoutils nsis)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [[ $(id -u) -eq 0 ]]; then
    sudo=()
else
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# The package lock may be held for a while by another package manager on a
# desktop (unattended-upgrades, PackageKit): wait for it, as apt's own
# DPkg::Lock::Timeout does for dpkg's lock, but also for the lists' lock that
# `apt-get update` takes, and give up after a bound with a message.
readonly LockWaitSeconds=900
apt_get() {
    local deadline=$((SECONDS + LockWaitSeconds)) said=0 out status
    while :; do
        out=$(mktemp)
        status=0
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$out" || status=$?
        if ((status != 0)) && grep -q 'Could not get lock' "$out" && ((SECONDS < deadline)); then
            if ((!said)); then
                grep 'Could not get lock' "$out" >&2
                echo "setup.sh: waiting for the package lock (at most ${LockWaitSeconds} s)" >&2
                said=1
            fi
            rm -f "$out"
            sleep 5
            continue
        fi
        cat "$out" >&2
        rm -f "$out"
        if ((status != 0)) && ((SECONDS >= deadline)); then
            echo "setup.sh: the package lock was still held after ${LockWaitSeconds} s; try again once the other package manager is done" >&2
        fi
        return "$status"
    done
}

updated=0
if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    apt_get update -qq
    updated=1
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ((kernel)); then
    # The kernel package is looked up in the package lists: fresh ones when
    # the kit has no kernel yet.
    if ! tests/kernel/guest.sh ready 2>/dev/null && ((!updated)); then
        apt_get update -qq
    fi
    tests/kernel/guest.sh fetch
fi

if ((windows_kit)); then
    scripts/build-windows.sh kit
fi
