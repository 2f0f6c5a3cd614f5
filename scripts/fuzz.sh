#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, ASan + UBSan) and
# runs them for a bounded time in all: scripts/fuzz.sh [SECONDS] (default
# 60), two thirds of it for the board link (fuzz_board), the rest for the
# recording reader and the replay schedule (fuzz_recording). Each starts
# from its committed corpus and writes what it finds to a scratch corpus; a
# crash is saved as build/fuzz/crash-*. Put such a file into
# tests/reliability/fuzz-corpus/ (board) or recording-corpus/ (recording)
# and fix the cause: tst_fuzzreplay then keeps it as a regression test in
# every build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
recording_seconds=$(( seconds / 3 > 0 ? seconds / 3 : 1 ))
board_seconds=$(( seconds - recording_seconds > 0 ? seconds - recording_seconds : 1 ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/board" "$scratch/recording"
# Leaks are the soak's business (asan build); here each case's leak scan
# would cost more than the case. The link order check trips over the
# umockdev preload linked into the target. -fork=1 runs the cases in a
# child process that is started anew from time to time: each case makes an
# emulated board of its own, and umockdev keeps two descriptors of every
# one it made, so one process would run out after about 10,000 cases.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build/fuzz/tests/reliability/fuzz_board \
    -fork=1 -max_total_time="$board_seconds" -timeout=30 -detect_leaks=0 \
    -artifact_prefix=build/fuzz/ "$scratch/board" tests/reliability/fuzz-corpus
# A recording's bounds lie past libFuzzer's usual 4,096 bytes (a line of
# more than 1,024), so the cases may be longer.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build/fuzz/tests/reliability/fuzz_recording \
    -max_total_time="$recording_seconds" -max_len=16384 -timeout=30 -detect_leaks=0 \
    -artifact_prefix=build/fuzz/ "$scratch/recording" tests/reliability/recording-corpus
