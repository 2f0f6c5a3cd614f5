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
