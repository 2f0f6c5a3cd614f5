#!/usr/bin/env bash
# check_smoke_run.sh SOURCE_DIR BUILD_DIR
# The smoke run of scripts/run.sh (scripts/smoke-run.sh) on a machine without
# a display: a good run reports its figures and a real screenshot; a run that
# fails says so, exits with a status other than 0, and reports nothing from an
# earlier run's log or screenshot. Its results go to a folder of its own,
# so that what scripts/run.sh left in the build folder stays.
set -uo pipefail
source_dir=$1
build=$2
MARVIK_SMOKE_DIR=$(mktemp -d)
export MARVIK_SMOKE_DIR
trap 'rm -rf "$MARVIK_SMOKE_DIR"' EXIT
log=$MARVIK_SMOKE_DIR/run-smoke.jsonl
shot=$MARVIK_SMOKE_DIR/run-smoke.png
fail=0

# run NAME EXPECTED_STATUS ARGS...: the smoke run without a display; its
# output in $out.
run() {
    local name=$1 expected=$2
    shift 2
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$source_dir/scripts/smoke-run.sh" "$build" "$@" 2>&1)
    local status=$?
    if [[ "$expected" == 0 && $status -ne 0 ]] || [[ "$expected" != 0 && $status -eq 0 ]]; then
        echo "$name: exit status $status:"
        echo "$out"
        fail=1
    fi
}

# An earlier run's results, which a failing run must not report.
plant_stale() {
    printf '{"time":0.1,"kind":"out","data":[0,0,0,0,0,0,0,0]}\n' >"$log"
    printf 'not a picture' >"$shot"
}

run "a good run" 0
if ! grep -Eq '^Smoke run: Marvik sent the virtual board [1-9][0-9]* output reports in 4 s\.$' <<<"$out"; then
    echo "a good run does not report its reports: $out"
    fail=1
fi
# A picture of the virtual screen, with Marvik's window in it: more than one
# colour.
if ! colours=$(identify -format '%wx%h %k' "$shot" 2>/dev/null) || [[ "${colours%% *}" != 1100x640 ]] ||
    ((${colours##* } < 16)); then
    echo "a good run's screenshot is not a picture of both windows: ${colours:-none}"
    fail=1
fi

for case in "inputs the tool refuses|--inputs|9 9 9" "the tool's help instead of a run|--help|" \
            "no board for Marvik|--no-board|"; do
    IFS='|' read -r name option value <<<"$case"
    plant_stale
    if [[ -n "$value" ]]; then
        run "$name" 1 "$option" "$value"
    else
        run "$name" 1 "$option"
    fi
    if ! grep -q '^Smoke run failed: ' <<<"$out"; then
        echo "$name: the run does not say it failed: $out"
        fail=1
    fi
    if grep -q 'Smoke run: Marvik sent\|screenshot of both windows\|No such process' <<<"$out"; then
        echo "$name: the failed run reports results: $out"
        fail=1
    fi
    if [[ -e "$shot" ]] || grep -q '"time":0.1,' "$log" 2>/dev/null; then
        echo "$name: the earlier run's log or screenshot is still there"
        fail=1
    fi
done
exit $fail
