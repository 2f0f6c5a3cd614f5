"""Ctrl+C while a silent board is waited for: KeyboardInterrupt before the
transfer's time-out would have ended the wait, with the board closed
before the exception reaches the script."""

import signal

import marvik

# Deadlines, not expectations: the exchange in progress ends within its
# transfer time-out, and a loaded machine gets room beyond it.
DEADLINE = marvik.TRANSFER_TIMEOUT * 2 + 10.0

SCRIPT = """
import sys, time, marvik
board = marvik.open()
print("open", flush=True)
try:
    while True:
        board.exchange()
except KeyboardInterrupt:
    print("interrupted closed" if board.closed else "interrupted open", time.monotonic(), flush=True)
sys.stdin.read()  # the process stays, so that only the board's close is seen
"""


def test_ctrl_c_during_a_silent_wait_closes_the_board(virtual_board, script_process):
    virtual_board.set_fault("silent")
    child = script_process(SCRIPT)
    assert child.stdout.readline() == "open\n"
    # The output report went out: the input report is now waited for.
    assert virtual_board.wait_for("out", 1, DEADLINE)
    child.send_signal(signal.SIGINT)
    state, caught = child.stdout.readline().split(" ", 2)[1:]
    assert state == "closed"
    # Both clocks are the system's monotonic one: the read waited for
    # went out after the last output report.
    sent = virtual_board.events("out")[-1]
    assert float(caught) < sent.time + marvik.TRANSFER_TIMEOUT
    assert virtual_board.wait_until_closed(DEADLINE)
    assert child.poll() is None, "the process ended: its end, not the board's close, was seen"
