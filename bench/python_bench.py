"""The Python module's benchmarks against the emulated board, as ratios to
floors measured in the same run (absolute times drift on a shared machine):

- the CPU time of one Board.exchange() against the bare libusb exchange
  (bench_bare_exchange), in alternating rounds with the board link's own
  exchange (bench_link_exchange) between them;
- the user-space instructions of one exchange, as callgrind counts them,
  on all three (unless --no-callgrind);
- Board.poll()'s period at 100 ms and 10 ms, as the board saw the output
  reports arrive, beside a bare time.sleep() loop to absolute due times.

The emulated board lives in this process; what is measured runs in child
processes (python_exchange.py and the two floors), so that the emulator's
work never counts.

    python_bench.py --bare PATH --link PATH [--quick] [--exchanges N] [--rounds R]
                    [--seconds S] [--no-callgrind]

--quick runs every part once with tiny amounts and judges no goal (what
ctest runs). Exit status: 0 when every goal is met (or --quick), 1 when one
is missed, 2 when a part could not be measured.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

from marvik import testing

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python_exchange.py")

EXCHANGE_CPU_GOAL = 1.10  # Python's exchange / bare libusb's, per exchange
# The period's median at the board within 1 % of the period, its 99th
# percentile at most 10 % above it: the goals of the window's and
# marvik-io's periods. The bare sleep loop beside it shows what the machine
# gives any Python loop in the same run.
PERIOD_TOLERANCE = 0.01
PERIOD_P99_GOAL = 1.10


def percentile(values, p):
    """Nearest rank, as the C++ benchmarks' Percentile."""
    ordered = sorted(values)
    rank = max(1, min(len(ordered), math.ceil(p * len(ordered))))
    return ordered[rank - 1]


class Table:
    def __init__(self, judge):
        self.judge = judge
        self.missed = False
        print(f"{'figure':<52} | {'measured':<28} | {'goal':<14} | ok?")
        print("-" * 106)

    def row(self, figure, measured, goal, ok):
        """ok None: a figure for information, with no goal to judge."""
        judged = self.judge and ok is not None
        verdict = ("yes" if ok else "NO") if judged else "-"
        self.missed |= judged and not ok
        print(f"{figure:<52} | {measured:<28} | {goal:<14} | {verdict}")

    def note(self, text):
        print(f"  {text}")


def run(argv, env):
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, text=True, check=True)
    return done.stdout


def key_values(text):
    return dict(line.split(" ", 1) for line in text.splitlines() if " " in line)


def bare_cpu_us(program, args, env):
    out = key_values(run([program, "count", str(args.exchanges)], env))
    if int(out["failed"]) != 0:
        raise RuntimeError(f"{out['failed']} exchanges of {program} failed")
    return int(out["cpu_ns"]) / args.exchanges / 1000


def measure_exchange(args, env, table):
    """In alternating rounds, so that drift hits all three alike: the bare
    exchange, the board link's (bench_link_exchange, the C++ floor of the
    Python module) and Board.exchange()."""
    bare, link, python = [], [], []
    for _ in range(args.rounds):
        bare.append(bare_cpu_us(args.bare, args, env))
        link.append(bare_cpu_us(args.link, args, env))
        out = json.loads(run([sys.executable, CHILD, "count", str(args.exchanges)], env))
        if out["failed"] != 0:
            raise RuntimeError(f"{out['failed']} Python exchanges failed")
        python.append(out["cpu_ns"] / args.exchanges / 1000)
    bare_us, link_us, python_us = map(statistics.median, (bare, link, python))
    ratio = python_us / bare_us
    table.row(
        "CPU per Board.exchange() / bare libusb exchange",
        f"{ratio:.3f}x ({python_us:.1f} / {bare_us:.1f} us)",
        f"<= {EXCHANGE_CPU_GOAL:.2f}x",
        ratio <= EXCHANGE_CPU_GOAL,
    )
    table.note(f"medians of {args.rounds} alternating rounds of {args.exchanges} exchanges")
    table.note(
        f"of which the board link's ExchangeReports / bare {link_us / bare_us:.3f}x ({link_us:.1f} us),"
        f" Board.exchange() / ExchangeReports {python_us / link_us:.3f}x"
    )


def instructions(argv, env):
    """User-space instructions of a whole run, as callgrind counts them."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(
            ["valgrind", "-q", "--tool=callgrind", f"--callgrind-out-file={out}", *argv],
            env=env, stdout=subprocess.DEVNULL, check=True,
        )
        with open(out, encoding="utf-8") as lines:
            totals = [line.split()[1] for line in lines if line.startswith(("summary:", "totals:"))]
    return int(totals[-1])


def measure_instructions(args, env, table):
    """Per exchange: the difference of two runs of different lengths, so
    that the interpreter's start and the open do not count. The same on every
    run, where CPU time drifts with the machine's load; the kernel's share
    of an exchange (most of it) is not counted."""
    few, many = args.callgrind_exchanges, 4 * args.callgrind_exchanges
    sides = {
        "bare": lambda n: [args.bare, "count", str(n)],
        "link": lambda n: [args.link, "count", str(n)],
        "python": lambda n: [sys.executable, CHILD, "count", str(n)],
    }
    per = {
        side: (instructions(argv(many), env) - instructions(argv(few), env)) / (many - few)
        for side, argv in sides.items()
    }
    table.row(
        "instructions per Board.exchange() / bare (callgrind)",
        f"{per['python'] / per['bare']:.3f}x ({per['python']:.0f} / {per['bare']:.0f})",
        "information",
        None,
    )
    table.note(f"the board link's ExchangeReports alone: {per['link']:.0f} instructions")


def periods_ms(times):
    return [(b - a) * 1000 for a, b in zip(times, times[1:])]


def measure_period(args, env, board, period_ms, table):
    board.clear_events()
    out = json.loads(run([sys.executable, CHILD, "poll", str(period_ms), str(args.seconds)], env))
    if out["failed"] != 0:
        raise RuntimeError(f"{out['failed']} exchanges of Board.poll() failed")
    polled = periods_ms([e.time for e in board.events("out")])
    yielded = periods_ms(out["yields"])
    board.clear_events()
    slept = periods_ms(
        json.loads(run([sys.executable, CHILD, "sleep", str(period_ms), str(args.seconds)], env))[
            "wakes"
        ]
    )
    if len(polled) < 2 or len(slept) < 2:
        raise RuntimeError("too few periods in the Python period benchmark")
    median, p99 = statistics.median(polled), percentile(polled, 0.99)
    sleep_median, sleep_p99 = statistics.median(slept), percentile(slept, 0.99)
    tolerance = PERIOD_TOLERANCE * period_ms
    table.row(
        f"Board.poll({period_ms / 1000:g}) period median over {len(polled)}",
        f"{median:.2f} ms (sleep {sleep_median:.2f})",
        f"{period_ms} +- {tolerance:g} ms",
        abs(median - period_ms) <= tolerance,
    )
    table.row(
        f"Board.poll({period_ms / 1000:g}) period 99th percentile",
        f"{p99:.2f} ms (sleep {sleep_p99:.2f})",
        f"<= {PERIOD_P99_GOAL * period_ms:g} ms",
        p99 <= PERIOD_P99_GOAL * period_ms,
    )
    table.note(
        f"between the samples as the script got them: median {statistics.median(yielded):.2f} ms,"
        f" 99th percentile {percentile(yielded, 0.99):.2f} ms"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bare", required=True, help="the bench_bare_exchange program")
    parser.add_argument("--link", required=True, help="the bench_link_exchange program")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--exchanges", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=32)
    parser.add_argument("--no-callgrind", dest="callgrind", action="store_false")
    args = parser.parse_args()
    args.callgrind_exchanges = 100
    if args.quick:
        args.exchanges, args.rounds, args.seconds = 50, 1, 0.3
        args.callgrind_exchanges = 5
    if not testing.preloaded():
        # The emulator's side runs under umockdev's preload, as the tests' does.
        if os.environ.get("MARVIK_BENCH_PRELOADED"):
            print("python_bench: umockdev's preload library did not load", file=sys.stderr)
            return 2
        preload = testing._testing.preload_list(os.environ.get("LD_PRELOAD", ""))
        env = dict(os.environ, LD_PRELOAD=preload, MARVIK_BENCH_PRELOADED="1")
        os.execve(sys.executable, sys.orig_argv, env)

    bench = testing.VirtualBench()
    board = bench.add_board()
    env = bench.environment
    table = Table(judge=not args.quick)
    try:
        measure_exchange(args, env, table)
        if args.callgrind:
            measure_instructions(args, env, table)
        for period_ms in (100, 10):
            measure_period(args, env, board, period_ms, table)
    except (RuntimeError, subprocess.CalledProcessError, KeyError, ValueError) as e:
        print(f"python_bench: {e}", file=sys.stderr)
        return 2
    finally:
        bench.close()
    return 1 if table.missed else 0


if __name__ == "__main__":
    sys.exit(main())
