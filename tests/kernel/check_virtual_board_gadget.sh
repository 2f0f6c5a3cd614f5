#!/usr/bin/env bash
# marvik-virtual-board --gadget in the guest of the kernel tier: the tool
# plays the board through dummy_hcd and starts the unchanged marvik once the
# host has configured it; marvik finds it through the real kernel and polls
# it; "quit" ends marvik, the tool ends with marvik's status and takes the
# gadget down.
#
#   check_virtual_board_gadget.sh TOOL MARVIK WORK_DIR
set -uo pipefail
kit="$(dirname "$0")/guest.sh"
tool=$1
marvik=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
fail() {
    echo "FAIL: $*"
    [[ -f "$work/err" ]] && sed 's/^/  tool: /' "$work/err" | tail -20
    exit 1
}
"$kit" ready || {
    [[ "${CI:-}" == "true" ]] && fail "the kit has no kernel"
    echo "SKIP: the kit has no kernel (scripts/setup.sh --kernel)"
    exit 77
}

readonly Reports=20 # marvik's exchanges to wait for: 2 s at its 100 ms period
# Under TCG marvik's start takes seconds; the wait ends as soon as they came.
readonly WaitTenthsOfSeconds=900
out=$("$kit" --timeout 150 --share "$work" --see "$(dirname "$tool")" --see "$(dirname "$marvik")" \
    --env QT_QPA_PLATFORM=offscreen -- bash -c '
    work=$1 tool=$2 marvik=$3
    mkfifo /tmp/commands
    exec 3<>/tmp/commands
    "$tool" --gadget --headless --log "$work/log.jsonl" --inputs "1 0 1 16 128 255" \
        -- "$marvik" <&3 >"$work/out" 2>"$work/err" &
    pid=$!
    # A tool that has ended (that could not start, say) ends the wait.
    for ((i = 0; i < '"$WaitTenthsOfSeconds"'; ++i)); do
        kill -0 $pid 2>/dev/null || break
        n=$(grep -c "\"kind\":\"out\"" "$work/log.jsonl" 2>/dev/null)
        ((${n:-0} >= '"$Reports"')) && break
        sleep 0.1
    done
    echo quit >&3
    wait $pid
    echo "status $?"
    echo "gadgets left $(ls /sys/kernel/config/usb_gadget | wc -l)"
' _ "$work" "$tool" "$marvik")
echo "$out"
log="$work/log.jsonl"
grep -q '^status 0$' <<<"$out" || fail "the tool did not end with marvik's status 0"
grep -q '^gadgets left 0$' <<<"$out" || fail "the gadget was left in configfs"

ready=$(grep -n '"kind":"ready"' "$log" | head -1 | cut -d: -f1)
start=$(grep -n '"kind":"start"' "$log" | head -1 | cut -d: -f1)
[[ -n "$ready" && -n "$start" ]] || fail "no ready or no start in the log"
((ready < start)) || fail "marvik started before the host had configured the board"
grep -q '"in_endpoint":129,.*"out_endpoint":2' "$log" || fail "the endpoints are not 0x81 and 0x02"

outs=$(grep -c '"kind":"out"' "$log")
((outs >= Reports)) || fail "only $outs output reports reached the board"
# The first output report carries zeros after the outputs; every later one
# what the input report before it left in bytes 3 to 7.
first=$(grep -m 1 '"kind":"out"' "$log")
grep -q '"data":\[0,0,0,0,0,0,0,0\]' <<<"$first" || fail "first output report: $first"
later=$(grep '"kind":"out"' "$log" | tail -n +2 | grep -vc '"data":\[0,0,0,16,128,255,0,0\]')
((later == 0)) || fail "$later later output reports do not carry the input report's bytes 3 to 7"
wrong=$(grep '"kind":"in"' "$log" | grep -vc '"data":\[1,0,1,16,128,255,0,0\]')
((wrong == 0)) || fail "$wrong input reports differ from the inputs"
grep -q '"kind":"exit","time":[0-9.]*}\|"code":0' "$log" || fail "no exit in the log"
echo "PASS: $outs exchanges with marvik through the kernel"
