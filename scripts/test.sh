#!/usr/bin/env bash
# Sets up, builds and runs every test: in the default build, in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and in the Windows
# build under wine (its kit is built once per machine: 25 to 40 minutes on
# two cores the first time).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --kernel --windows

echo "=== format: every C++ file as .clang-format has it"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

jobs=$(nproc)
if [[ "${CI:-}" == "true" ]]; then
    presets=(ci ci-asan) # warnings are errors in CI
else
    presets=(default asan)
fi

for preset in "${presets[@]}"; do
    echo "=== ${preset}: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: test"
    ctest --preset "$preset" -j "$jobs"
done

echo "=== windows: the cross build and its folder, the tests under wine"
scripts/build-windows.sh --jobs "$jobs"
ctest --preset windows -j "$jobs"

echo "=== fuzz: the board link's fuzz target, for a bounded time"
scripts/fuzz.sh 60
