#!/usr/bin/env bash
# Inside the kernel tier's guest (tests/kernel/guest.sh, as root): the
# benchmarks twice in the same guest, against the emulated board and against
# the board gadget through the kernel's USB stack, each against floors
# measured in the same run. bench/run.sh --guest starts this.
#
#   bench/guest-bench.sh BUILD_DIR GADGET [marvik_bench options...]
set -euo pipefail
build=$1
gadget=$2
shift 2
bench="$build/bench/marvik_bench"

# A missed goal (status 1) in one part does not stop the other.
status=0
echo "=== emulated board (umockdev), in the guest"
"$bench" "$@" || status=$?

echo "=== board gadget through the kernel (dummy_hcd, usbfs), in the guest"
dir=$(mktemp -d)
mkfifo "$dir/in"
# The analog inputs sweep, so that the display has work as with the emulator.
"$gadget" --animate --log "$dir/gadget.jsonl" <"$dir/in" >"$dir/out" 2>"$dir/err" &
gadget_pid=$!
exec 3>"$dir/in"
for ((i = 0; i < 600; ++i)); do
    grep -q ready "$dir/out" && break
    kill -0 "$gadget_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q ready "$dir/out"; then
    echo "the gadget did not come up:" >&2
    cat "$dir/err" >&2
    exit 2
fi
attached=0
"$bench" --attached "$@" || attached=$?
echo quit >&3
exec 3>&-
wait "$gadget_pid" || true
rm -rf "$dir"
exit $((status > attached ? status : attached))
