#!/usr/bin/env bash
# The guest kit's own check, in three boots: a command of this machine runs
# in the guest with the modules loaded, a controller pair, configfs and
# usbmon, writes through a share, and its exit status comes back; a checkout
# and build under /tmp, which the guest's own /tmp would hide, are seen
# there; a command that overruns its time limit is stopped with status 124
# and leaves no qemu behind.
#
#   check_kit.sh WORK_DIR
set -uo pipefail
kit="$(dirname "$0")/guest.sh"
work=$1
rm -rf "$work"
mkdir -p "$work"
fail() {
    echo "FAIL: $*"
    exit 1
}

"$kit" ready || {
    [[ "${CI:-}" == "true" ]] && fail "the kit has no kernel"
    echo "SKIP: the kit has no kernel (scripts/setup.sh --kernel)"
    exit 77
}

token="$$-$RANDOM"
# The guest's answers, one per line, in the share; status 3 on purpose.
out=$("$kit" --timeout 60 --share "$work" --env "TOKEN=$token" -- bash -c '
    echo "kernel $(uname -r)"
    echo "udc $(ls /sys/class/udc)"
    echo "configfs $(grep -c " /sys/kernel/config configfs " /proc/mounts)"
    echo "usbmon $(ls -d /sys/kernel/debug/usb/usbmon 2>/dev/null)"
    echo "root-writable $(touch /usr/marvik-guest-probe && echo yes)"
    echo "$TOKEN" >"'"$work"'/token"
    exit 3')
status=$?
echo "$out"
((status == 3)) || fail "status $status, expected 3"
grep -q '^udc dummy_udc.0$' <<<"$out" || fail "no dummy UDC in the guest"
grep -q '^configfs 1$' <<<"$out" || fail "configfs not mounted in the guest"
grep -q '^usbmon /sys/kernel/debug/usb/usbmon$' <<<"$out" || fail "no usbmon in the guest"
grep -q '^root-writable yes$' <<<"$out" || fail "the guest's root is not writable"
[[ ! -e /usr/marvik-guest-probe ]] || fail "the guest wrote into the host's root"
[[ "$(cat "$work/token" 2>/dev/null)" == "$token" ]] || fail "nothing came back through the share"

# A checkout under /tmp: the command runs from its build folder, reads the
# source folder (seen with --see) and writes into it without reaching the
# host; a folder of the host's /tmp that was not asked for stays unseen.
checkout=$(mktemp -d /tmp/marvik-checkout.XXXXXX)
unseen=$(mktemp -d /tmp/marvik-unseen.XXXXXX)
trap 'rm -rf "$checkout" "$unseen"' EXIT
mkdir -p "$checkout/source" "$checkout/build"
echo "$token" >"$checkout/source/data"
printf '#!/bin/sh\necho "read $(cat "$1/data")"\necho x >"$1/written" && echo "wrote"\nls "$2" >/dev/null 2>&1 && echo "unseen seen"\nexit 4\n' \
    >"$checkout/build/tool"
chmod +x "$checkout/build/tool"
out=$(cd "$checkout/build" && "$kit" --timeout 60 --see "$checkout/source" -- ./tool "$checkout/source" "$unseen")
status=$?
echo "$out"
((status == 4)) || fail "the command in a checkout under /tmp ended with status $status, expected 4"
grep -qx "read $token" <<<"$out" || fail "the source folder under /tmp was not seen in the guest"
grep -qx "wrote" <<<"$out" || fail "the source folder under /tmp was not writable in the guest"
[[ ! -e "$checkout/source/written" ]] || fail "the guest wrote into the host's /tmp"
! grep -q "unseen seen" <<<"$out" || fail "the guest saw a folder of the host's /tmp not asked for"

start=$SECONDS
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" "$kit" --timeout 3 -- sh -c "sleep 60" >"$work/overrun.log" 2>&1
status=$?
((status == 124)) || fail "an overrun ended with status $status, expected 124"
((SECONDS - start < 45)) || fail "an overrun of 3 s took $((SECONDS - start)) s to stop"
grep -q 'ran out of its 3 s' "$work/overrun.log" || fail "no time-limit message"
if pgrep -f "$work/tmp/marvik-guest" >/dev/null || [[ -n "$(ls -A "$work/tmp")" ]]; then
    fail "the kit left its qemu or its files behind"
fi
echo "PASS"
