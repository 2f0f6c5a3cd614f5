"""The measured side of the Python benchmarks: one child process against the
board that python_bench.py emulates. Prints one JSON object on stdout.

    python_exchange.py count N            N calls of Board.exchange(); the CPU
                                          time of the loop alone
    python_exchange.py poll PERIOD_MS S   Board.poll() at the period for S seconds;
                                          when each sample came
    python_exchange.py sleep PERIOD_MS S  the floor: a bare time.sleep() loop to
                                          absolute due times, its wake-up times
"""

import json
import sys
import time

import marvik

WARM_UP_EXCHANGES = 20  # as the bare exchange's


def count(board: marvik.Board, amount: int) -> dict:
    for _ in range(WARM_UP_EXCHANGES):
        board.exchange()
    exchange = board.exchange
    failed = 0
    start = time.process_time_ns()
    for _ in range(amount):
        if not exchange().ok:
            failed += 1
    return {"cpu_ns": time.process_time_ns() - start, "exchanges": amount, "failed": failed}


def poll(board: marvik.Board, period: float, seconds: float) -> dict:
    yields = []
    failed = 0
    end = time.monotonic() + seconds
    for sample in board.poll(period=period):
        yields.append(time.monotonic())
        failed += 0 if sample.exchange.ok else 1
        if sample.due >= end:
            break
    return {"exchanges": len(yields), "failed": failed, "yields": yields}


def sleep_loop(period: float, seconds: float) -> dict:
    wakes = []
    start = time.monotonic()
    n = 0
    while True:
        delay = start + n * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        wakes.append(time.monotonic())
        if wakes[-1] - start >= seconds:
            break
        n += 1
    return {"wakes": wakes}


def main() -> int:
    mode = sys.argv[1]
    if mode == "sleep":
        result = sleep_loop(float(sys.argv[2]) / 1000, float(sys.argv[3]))
    else:
        with marvik.open() as board:
            if mode == "count":
                result = count(board, int(sys.argv[2]))
            else:
                result = poll(board, float(sys.argv[2]) / 1000, float(sys.argv[3]))
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
