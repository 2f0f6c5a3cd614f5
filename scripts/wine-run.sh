#!/usr/bin/env bash
# Runs a Windows program of Marvik's Windows build under wine, as the build's
# emulator (CMAKE_CROSSCOMPILING_EMULATOR): the build's own tools and the
# tests. The program finds the kit's Qt and libusb DLLs and the MinGW runtime
# through WINEPATH and Qt's plugins through QT_PLUGIN_PATH, as a Windows user
# finds them beside marvik.exe in the zip folder.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# The wine prefix is $MARVIK_WINE_PREFIX or the kit cache's "wine" folder; it
# is made on first use, under a lock, without the mono and gecko installers.
# WINEDEBUG is -all unless set. With MARVIK_WINE_BARE=1 the program is given
# no paths to the kit (it must find everything beside itself, as in the zip
# folder). Exits with the program's exit status.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/wine-lib.sh"

kit=${MARVIK_WINDOWS_KIT:-$("$repo/scripts/build-windows.sh" path)}
export WINEPREFIX=${MARVIK_WINE_PREFIX:-$(dirname "$kit")/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# wine64 itself: the wine wrapper asks for the 32-bit wine first.
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine=$(command -v wine64 || command -v wine) ||
    {
        echo "wine-run.sh: no wine (scripts/setup.sh --windows installs it)" >&2
        exit 127
    }

runtime_dirs=("$kit/qt/bin" "$kit/libusb/bin")
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll; do
    file=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
    [[ "$file" == /* ]] && runtime_dirs+=("$(dirname "$file")")
done
if [[ "${MARVIK_WINE_BARE:-}" != 1 ]]; then
    winepath=""
    for dir in "${runtime_dirs[@]}"; do
        winepath+="$(windows_path "$dir");"
    done
    export WINEPATH="$winepath${WINEPATH:-}"
    QT_PLUGIN_PATH=$(windows_path "$kit/qt/plugins")
    export QT_PLUGIN_PATH
fi
# Wine keeps the Unix values of PATH, TEMP, TMP and the QT_ variables for
# its own use and gives a Windows program those of WINEPATH, WINETEMP...
# instead: the QT_ variables set here (QT_QPA_PLATFORM, QT_LOGGING_RULES...)
# are the program's.
while IFS='=' read -r name _; do
    [[ "$name" == QT_* ]] && export "WINE$name=${!name}"
done < <(env)

# Wine's own fonts (Debian's fonts-wine: the system's bitmap and dialog
# fonts, "MS Sans Serif" and Tahoma among them) are read from the prefix's
# Fonts folder, as Windows keeps them.
readonly PrefixReady="$WINEPREFIX/marvik-prefix-ready"
if [[ ! -f "$PrefixReady" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [[ ! -f "$PrefixReady" ]]; then
            echo "wine-run.sh: making the wine prefix $WINEPREFIX" >&2
            DISPLAY='' "$wine" wineboot --init >/dev/null 2>&1 || true
            "$wineserver" -w 2>/dev/null || true
            mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
            for font in /usr/share/wine/fonts/*; do
                ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
            done
            touch "$PrefixReady"
        fi
    ) 9>"$(dirname "$WINEPREFIX")/wine.lock"
fi

# Wine's own processes (its server, the service manager and their helpers)
# outlive the program and would keep its standard output and error open, so
# that a caller who reads them to the end (ctest) would wait for those too:
# they start here first, reading and writing nothing, and stay a while for
# the next program.
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

exec "$wine" "$@"
