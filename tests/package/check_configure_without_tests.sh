#!/usr/bin/env bash
# check_configure_without_tests.sh CMAKE SOURCE_DIR
# Configures the project with BUILD_TESTING off, as a user who builds only
# the programs does, and checks that every installed program is still built
# and installed: marvik and the tools beside it.
set -euo pipefail
cmake=$1
source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cmake" -S "$source" -B "$work/build" -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1; then
    echo "the configure without tests failed:"
    cat "$work/configure.log"
    exit 1
fi

fail=0
targets=$("$cmake" --build "$work/build" --target help)
installs=$(find "$work/build" -name cmake_install.cmake -exec cat {} +)
for program in marvik marvik-io marvik-virtual-board marvik-board-gadget; do
    if ! grep -qxF "... ${program}" <<<"$targets"; then
        echo "without tests, the build has no target $program"
        fail=1
    fi
    if ! grep -qE "TYPE EXECUTABLE FILES \"[^\"]*/${program}\"" <<<"$installs"; then
        echo "without tests, the install leaves out $program"
        fail=1
    fi
done
exit $fail
