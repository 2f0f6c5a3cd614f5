"""The Python module through the real Linux USB stack, inside the guest of
tests/kernel/guest.sh (as root): the board gadget on the dummy device
controller, found by marvik.list_boards() at its port, opened there, one
exchange compared at both ends and a poll whose every exchange reached
the gadget. (Its due times are checked against the emulated board's clock
in tests/python; the guest's clock under TCG is too unsteady for them.)

    check_python_gadget.py GADGET
"""

import json
import os
import subprocess
import sys
import tempfile
import time

import marvik

# Under TCG an exec and the gadget's set-up take seconds; the waits end as
# soon as what they wait for came.
READY_TIMEOUT = 60.0
QUIT_TIMEOUT = 20.0
INPUTS = ((True, False, True), (16, 128, 255))
OUTPUTS = (True, True, False)
PERIOD = 0.1
SAMPLES = 10


def start_gadget(program, log):
    gadget = subprocess.Popen(
        [program, "--log", log, "--inputs", "1 0 1 16 128 255"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + READY_TIMEOUT
    while time.monotonic() < deadline:
        line = gadget.stdout.readline()
        if not line:
            break
        if line.strip() == "ready":
            return gadget
    gadget.kill()
    sys.exit("FAIL: the gadget did not come up")


def events(log, kind):
    with open(log, encoding="utf-8") as lines:
        return [e for e in map(json.loads, lines) if e.get("kind") == kind]


def main():
    if not os.environ.get("MARVIK_GUEST"):
        print("SKIP: runs in the guest of tests/kernel/guest.sh")
        return 77
    work = tempfile.mkdtemp()
    log = os.path.join(work, "gadget.jsonl")
    gadget = start_gadget(sys.argv[1], log)
    try:
        (listed,) = marvik.list_boards()
        assert listed.openable, listed.reason
        with marvik.open(port=listed.port) as board:
            result = board.exchange(OUTPUTS)
            assert result == marvik.Exchange(True, marvik.Inputs(*INPUTS)), result
            samples = []
            for sample in board.poll(period=PERIOD):
                assert sample.exchange.ok
                samples.append(sample)
                if len(samples) == SAMPLES:
                    break
    finally:
        gadget.stdin.write("quit\n")
        gadget.stdin.close()
        gadget.wait(timeout=QUIT_TIMEOUT)
    outs = events(log, "out")
    assert len(outs) == 1 + SAMPLES, f"{len(outs)} output reports at the gadget"
    assert outs[0]["data"][:3] == [1, 1, 0], outs[0]
    assert all(out["data"][:3] == [0, 0, 0] for out in outs[1:]), outs[1:]
    assert all(s.due == samples[0].due + s.slot * PERIOD for s in samples), samples
    print(f"PASS: {len(outs)} exchanges from Python through the kernel, at port {listed.port}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
