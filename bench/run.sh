#!/usr/bin/env bash
# Builds the benchmarks in build/bench and runs them all: every figure with
# its goal. Takes about two minutes. Extra arguments go to marvik_bench
# (e.g. --seconds 60 --rounds 9).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target marvik_bench
exec "$dir/bench/marvik_bench" "$@"
