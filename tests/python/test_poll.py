"""Board.poll: slots on a fixed grid of due times, whatever the exchanges
take, checked against the board's own record of when reports arrived (the
same monotonic clock as the dues)."""

import pytest

import marvik

SAMPLES = 8
# How late an exchange may begin after its due time, and how many slots
# the poll may skip, before the test calls it drift: room for a loaded
# machine's scheduling.
LATENESS_SLOTS = 2
SKIPPED_SLOTS = 2


@pytest.mark.parametrize(
    "period, transfer_delay, within_slot",
    [
        (0.1, 0.0, True),
        # Each exchange takes 60 ms of the board's: a loop that waited a
        # period after each exchange would be 60 ms later every slot, two
        # periods late by the fourth.
        (0.1, 0.03, True),
        # A loaded machine can be late by more than 10 ms: here only the
        # grid and that no exchange came early.
        (0.01, 0.0, False),
    ],
)
def test_poll_keeps_its_due_times(virtual_bench, period, transfer_delay, within_slot):
    board_end = virtual_bench.add_board(transfer_delay=transfer_delay)
    with marvik.open() as board:
        samples = []
        for sample in board.poll(period=period, outputs=lambda n: (n % 2 == 1, False, False)):
            samples.append(sample)
            if len(samples) == SAMPLES:
                break
    arrivals = [e.time for e in board_end.events("out")]
    assert len(arrivals) == SAMPLES
    start = samples[0].due
    slots = [s.slot for s in samples]
    assert slots[0] == 0 and slots == sorted(set(slots))
    for sample, arrived in zip(samples, arrivals):
        assert sample.exchange.ok
        assert sample.due == start + sample.slot * period
        # Never before its slot, and not later and later.
        assert sample.due <= arrived - transfer_delay
        if within_slot:
            assert arrived - transfer_delay < sample.due + LATENESS_SLOTS * period
    if within_slot:
        # A loop that drifted and caught up by skipping would skip a slot
        # every other sample.
        assert slots[-1] - (len(samples) - 1) <= SKIPPED_SLOTS, slots
    # The outputs came from the slot's number.
    assert board_end.outputs() == [(s.slot % 2 == 1, False, False) for s in samples]


def test_poll_skips_the_slots_a_slow_exchange_outlasted(virtual_board):
    period = 0.05
    with marvik.open() as board:
        poll = board.poll(period=period)
        first = next(poll)
        assert first.exchange.ok
        virtual_board.set_fault("silent")
        waited = next(poll)
        virtual_board.set_fault(None)
        after = next(poll)
    assert not waited.exchange.ok
    # The silent board's read took its whole time-out: the slots it covered
    # are skipped, the latest one is taken at once, and the grid stays.
    skipped = int(marvik.TRANSFER_TIMEOUT / period)
    assert after.slot >= waited.slot + skipped
    assert after.exchange.ok
    assert after.due == first.due + after.slot * period


@pytest.mark.parametrize("period", [0, -0.1])
def test_poll_refuses_a_period_that_is_not_positive(virtual_board, period):
    with marvik.open() as board:
        with pytest.raises(ValueError):
            next(board.poll(period=period))
    assert virtual_board.outputs() == []
