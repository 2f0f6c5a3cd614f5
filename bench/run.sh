#!/usr/bin/env bash
# Builds the benchmarks in build/bench and runs them all: every figure with
# its goal. Takes about two minutes. Extra arguments go to marvik_bench
# (e.g. --seconds 60 --rounds 9).
#
#   bench/run.sh --guest [marvik_bench options...]
#
# runs them in the kernel tier's guest instead (scripts/setup.sh --kernel
# sets it up), once against the emulated board and once against the board
# gadget through the kernel's USB stack. TCG makes everything there slower;
# only the ratios count. Without options it takes shorter runs than on the
# host (about ten minutes in all).
#
#   bench/run.sh --python [python_bench.py options...]
#
# runs the Python module's benchmarks instead (bench/python_bench.py, about
# three minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench
guest=0
python=0
if [[ "${1:-}" == "--guest" ]]; then
    guest=1
    shift
elif [[ "${1:-}" == "--python" ]]; then
    python=1
    shift
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ((python)); then
    cmake --build "$dir" -j "$(nproc)" --target marvik_python_board marvik_python_testing \
        bench_bare_exchange bench_link_exchange
    # The interpreter the module was built for.
    python3=$(sed -n 's/^MARVIK_PYTHON_EXECUTABLE:INTERNAL=//p' "$dir/CMakeCache.txt")
    PYTHONPATH="$dir/tools/python" PYTHONDONTWRITEBYTECODE=1 exec "$python3" bench/python_bench.py \
        --bare "$dir/bench/bench_bare_exchange" --link "$dir/bench/bench_link_exchange" "$@"
fi
if ((!guest)); then
    cmake --build "$dir" -j "$(nproc)" --target marvik_bench
    exec "$dir/bench/marvik_bench" "$@"
fi

cmake --build "$dir" -j "$(nproc)" --target marvik_bench marvik-board-gadget
if (($# == 0)); then
    # callgrind under TCG would take most of an hour.
    set -- --no-callgrind --exchanges 1000 --rounds 3 --seconds 32 --startups 3
fi
exec tests/kernel/guest.sh --timeout 1800 -- bench/guest-bench.sh "$PWD/$dir" \
    "$PWD/$dir/tools/board-gadget/marvik-board-gadget" "$@"
