#!/usr/bin/env bash
# Information, not a goal: the Windows build under wine beside the Linux
# build, on the same virtual X server and with no board (both show the
# start-up failure text and then wait): start-up to the first frame (spawn
# until the window is mapped and viewable, polled every 10 ms, the same for
# both) and idle CPU (user + system time of the program's own process over
# IdleS seconds, from 2 s after the first frame; for wine also that of its
# server in the same time). wine is not Windows: these figures say what wine
# costs on this machine, not what Windows would.
#
#   bench/windows-figures.sh [RUNS]    (default 5; needs build/default and build/windows)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
readonly IdleS=20
linux_marvik=$repo/build/default/app/marvik
[[ -x "$linux_marvik" ]] || linux_marvik=$repo/build/ci/app/marvik
bundle=$(compgen -G "$repo/build/windows/marvik-*-windows-x86_64" | head -n 1 || true)
[[ -x "$linux_marvik" ]] || { echo "no $linux_marvik: cmake --build --preset default" >&2; exit 1; }
[[ -n "$bundle" ]] || { echo "no Windows folder: scripts/build-windows.sh" >&2; exit 1; }
wine_run=$repo/scripts/wine-run.sh
kit=$("$repo/scripts/build-windows.sh" path)
MARVIK_WINE_PREFIX="$(dirname "$kit")/wine-desktop"
export MARVIK_WINE_PREFIX
source "$repo/scripts/wine-lib.sh"
source "$repo/scripts/xserver-lib.sh"

work=$(mktemp -d)
server=""
x_server_pid="" # start_x_server sets it
cleanup() {
    end_wine_prefix "$MARVIK_WINE_PREFIX"
    stop_process "$server" || true
    rm -rf "$work"
}
trap cleanup EXIT
start_x_server "$work" || exit 1
server=$x_server_pid
# wine's server and services up before the clock runs, as on a desktop that
# has run a Windows program before.
"$wine_run" cmd /c exit

ticks() { # user + system clock ticks of process $1
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
now_ms() { date +%s%3N; }

# One run of "linux" or "wine": prints "START_MS CPU_PERCENT SERVER_PERCENT".
run() {
    local kind=$1 start pid window="" t0 t1 s0 s1 first
    start=$(now_ms)
    if [[ $kind == linux ]]; then
        "$linux_marvik" >/dev/null 2>&1 &
        pid=$!
    else
        MARVIK_WINE_BARE=1 "$wine_run" "$(windows_path "$bundle/marvik.exe")" >/dev/null 2>&1 &
        pid=$!
    fi
    for _ in $(seq 3000); do
        window=$(xdotool search --onlyvisible --name '^Marvik \(USB\)$' 2>/dev/null | head -n 1 || true)
        [[ -n "$window" ]] && break
        sleep 0.01
    done
    first=$(($(now_ms) - start))
    sleep 2
    local spid
    spid=$(pgrep -n -x wineserver64 || pgrep -n -x wineserver || echo "")
    t0=$(ticks "$pid")
    s0=$([[ -n "$spid" && $kind == wine ]] && ticks "$spid" || echo 0)
    sleep "$IdleS"
    t1=$(ticks "$pid")
    s1=$([[ -n "$spid" && $kind == wine ]] && ticks "$spid" || echo 0)
    local hz
    hz=$(getconf CLK_TCK)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ $kind == wine ]] && WINEPREFIX=$MARVIK_WINE_PREFIX "$wine_run" taskkill /f /im marvik.exe >/dev/null 2>&1 || true
    echo "$first $(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$IdleS" 'BEGIN{printf "%.2f", 100*d/hz/s}') \
$(awk -v d=$((s1 - s0)) -v hz="$hz" -v s="$IdleS" 'BEGIN{printf "%.2f", 100*d/hz/s}')"
}

median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for kind in linux wine; do : >"$work/$kind"; done
for _ in $(seq "$runs"); do
    for kind in linux wine; do
        run "$kind" >>"$work/$kind"
    done
done
printf '%-6s %24s %20s %22s\n' build "first frame (median ms)" "idle CPU (median %)" "wine server (median %)"
for kind in linux wine; do
    printf '%-6s %24s %20s %22s\n' "$kind" "$(cut -d' ' -f1 "$work/$kind" | median)" \
        "$(cut -d' ' -f2 "$work/$kind" | median)" "$(cut -d' ' -f3 "$work/$kind" | median)"
done
