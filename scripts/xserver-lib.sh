# shellcheck shell=bash
# The X server and process endings that the shell checks and the benchmark
# scripts share; sourced, not run. It lives beside the other sourced
# libraries in scripts/ so that tests/ and bench/ both take it without
# either reaching into the other.

# How long Xvfb may take to accept clients, and a process to end on
# SIGTERM, on a loaded machine (seconds).
readonly XServerStartDeadlineS=60
readonly StopDeadlineS=15

# start_x_server WORK [SCREEN]: Xvfb on the first free display, which it
# chooses and names once it accepts clients (-displayfd), with its log in
# WORK/xvfb.log. Exports DISPLAY and sets x_server_pid; when Xvfb ends or
# names no display within the deadline, prints its log and returns 1.
start_x_server() {
    local work=$1 screen=${2:-1024x768x24} fifo fd number="" deadline
    fifo="$work/xvfb-display"
    mkfifo "$fifo"
    # Read and write: the open does not wait for a writer, and a read waits
    # for Xvfb's line, not for its end.
    exec {fd}<>"$fifo"
    Xvfb -displayfd "$fd" -screen 0 "$screen" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    x_server_pid=$!
    deadline=$((SECONDS + XServerStartDeadlineS))
    while [[ -z "$number" ]] && ((SECONDS < deadline)) && kill -0 "$x_server_pid" 2>/dev/null; do
        read -r -t 0.2 -u "$fd" number || true
    done
    exec {fd}>&-
    rm -f "$fifo"
    if [[ -z "$number" ]]; then
        echo "Xvfb gave no display; its log:" >&2
        cat "$work/xvfb.log" >&2
        stop_process "$x_server_pid"
        return 1
    fi
    DISPLAY=":$number"
    export DISPLAY
}

# Whether process PID runs (an ended child that is not reaped yet does not).
process_runs() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ "${stat##*) }" != Z* ]]
}

# stop_process PID [DEADLINE_S]: SIGTERM, a wait of at most DEADLINE_S for
# the end, then SIGKILL; reaped when it is this shell's child. Returns 1
# when it had to be killed.
stop_process() {
    local pid=$1 deadline=$((SECONDS + ${2:-$StopDeadlineS})) killed=0
    [[ -n "$pid" ]] || return 0
    if process_runs "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        while process_runs "$pid" && ((SECONDS < deadline)); do
            sleep 0.05 # a look at the end's event every 50 ms, up to the deadline
        done
        if process_runs "$pid"; then
            echo "process $pid did not end on SIGTERM within the deadline; killed" >&2
            kill -KILL "$pid" 2>/dev/null || true
            killed=1
        fi
    fi
    wait "$pid" 2>/dev/null || true
    return "$killed"
}

# run_tool DEADLINE_S COMMAND...: a short-lived command, ended (TERM, then
# KILL) when it outlives its deadline; its status (124 after the deadline).
run_tool() {
    local deadline=$1
    shift
    timeout --kill-after="$StopDeadlineS" "$deadline" "$@"
}
