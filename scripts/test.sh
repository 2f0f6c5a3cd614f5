#!/usr/bin/env bash
# Sets up, builds and runs every test: in the default build, in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and in the Windows
# build under wine. The Windows kit is built once per machine (about half an
# hour on two cores the first time); when it is missing, it is built in the
# background at the lowest priority while the Linux stages run, since their
# tests spend most of their time waiting for the board's timers rather than
# computing.
#
# Every stage runs even when an earlier one failed, so that one run tells
# everything that is wrong; the stages that failed are listed at the end
# and the script then exits 1. A set-up that fails ends it at once: nothing
# after it could run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --kernel --windows-packages

jobs=$(nproc)
mkdir -p build
kit_log=build/windows-kit.log
nice -n 19 scripts/build-windows.sh kit --jobs "$jobs" >"$kit_log" 2>&1 &
kit_build=$!
if [[ "${CI:-}" == "true" ]]; then
    presets=(ci ci-asan) # warnings are errors in CI
else
    presets=(default asan)
fi

failed=()
# stage NAME COMMAND...: runs the command, noting NAME when it fails.
stage() {
    local name=$1
    shift
    echo "=== ${name}"
    if ! "$@"; then
        echo "=== ${name}: FAILED" >&2
        failed+=("$name")
    fi
}

format_check() {
    git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
}

build_and_test() {
    local preset=$1
    cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" -j "$jobs" &&
        ctest --preset "$preset" -j "$jobs"
}

windows_build_and_test() {
    if ! wait "$kit_build"; then
        tail -n 40 "$kit_log"
        echo "the Windows kit's build failed (its log: $kit_log)" >&2
        return 1
    fi
    scripts/build-windows.sh --jobs "$jobs" && ctest --preset windows -j "$jobs"
}

# Every shell script the project keeps, at shellcheck's warning level; an
# exception is written where it stands, with its reason.
shell_check() {
    git ls-files '*.sh' | xargs shellcheck -S warning
}

stage "format: every C++ file as .clang-format has it" format_check
stage "shellcheck: every shell script" shell_check
for preset in "${presets[@]}"; do
    stage "${preset}: configure, build and test" build_and_test "$preset"
done
stage "windows: the cross build and its folder, the tests under wine" windows_build_and_test
stage "fuzz: the board link's fuzz target, for a bounded time" scripts/fuzz.sh 60

if ((${#failed[@]} > 0)); then
    echo "=== failed stages:" >&2
    printf '  %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "=== every stage passed"
