"""The Python module on virtual boards: open, exchange, list, faults and the
open's diagnostics."""

import threading

import pytest

import marvik

# The board's IDs as the search asks for them, from the module itself.
VENDOR_ID = marvik._board.VENDOR_ID
PRODUCT_ID = marvik._board.PRODUCT_ID


@pytest.mark.parametrize(
    "outputs, digital, analog",
    [
        ((False, False, False), (False, False, False), (0, 0, 0)),
        ((True, False, True), (True, True, False), (255, 0, 128)),
        ((False, True, False), (False, False, True), (1, 254, 7)),
    ],
)
def test_exchange_sends_outputs_and_reads_inputs(virtual_board, outputs, digital, analog):
    virtual_board.set_inputs(digital, analog)
    with marvik.open() as board:
        result = board.exchange(outputs)
    assert result == marvik.Exchange(True, marvik.Inputs(digital, analog))
    assert virtual_board.outputs() == [outputs]


def test_context_manager_closes_the_board(virtual_board):
    with marvik.open() as board:
        assert not board.closed
        assert "bus 001" in board.location
    assert board.closed
    assert virtual_board.wait_until_closed()
    assert board.exchange() == marvik.Exchange(False, None)


@pytest.mark.parametrize("outputs", [(True, False), (True, False, True, False)])
def test_exchange_refuses_other_than_three_outputs(virtual_board, outputs):
    with marvik.open() as board:
        with pytest.raises(ValueError):
            board.exchange(outputs)
    assert virtual_board.outputs() == []


@pytest.mark.parametrize(
    "fault",
    [
        pytest.param(lambda b: b.set_fault("silent"), id="silent"),
        pytest.param(lambda b: b.set_fault("short", short_length=5), id="short"),
        pytest.param(lambda b: b.set_fault("stall"), id="stall"),
        pytest.param(lambda b: b.set_fault("fail-write"), id="fail-write"),
        pytest.param(lambda b: b.unplug(), id="unplug"),
    ],
)
def test_fault_fails_the_exchange_and_gives_no_inputs(virtual_board, fault):
    virtual_board.set_inputs((True, True, True), (9, 9, 9))
    with marvik.open() as board:
        assert board.exchange().ok
        fault(virtual_board)
        assert board.exchange() == marvik.Exchange(False, None)


def test_board_answers_again_after_a_silent_spell(virtual_board):
    virtual_board.set_inputs((True, False, False), (3, 2, 1))
    with marvik.open() as board:
        virtual_board.set_fault("silent")
        assert not board.exchange().ok
        virtual_board.set_fault(None)
        assert board.exchange().inputs == marvik.Inputs((True, False, False), (3, 2, 1))


def test_list_boards_names_each_board_and_open_by_port_takes_that_one(virtual_bench):
    first = virtual_bench.add_board()
    virtual_bench.add_board(vendor_id=VENDOR_ID ^ 0x1111)  # passed over by the search
    second = virtual_bench.add_board()
    first.set_inputs(analog=(1, 1, 1))
    second.set_inputs(analog=(2, 2, 2))

    listed = marvik.list_boards()
    assert [(b.port, b.vendor_id, b.product_id, b.openable, b.reason) for b in listed] == [
        (first.port, VENDOR_ID, PRODUCT_ID, True, ""),
        (second.port, VENDOR_ID, PRODUCT_ID, True, ""),
    ]
    with marvik.open(port=second.port) as b2, marvik.open(port=first.port) as b1:
        assert b2.exchange((True, False, False)).inputs.analog == (2, 2, 2)
        assert b1.exchange((False, True, False)).inputs.analog == (1, 1, 1)
    assert first.outputs() == [(False, True, False)]
    assert second.outputs() == [(True, False, False)]


def test_listing_names_a_board_held_by_another_process(virtual_board, script_process):
    holder = script_process("import marvik, sys\nb = marvik.open()\nprint('open', flush=True)\nsys.stdin.read()")
    assert holder.stdout.readline() == "open\n"
    (listed,) = marvik.list_boards()
    assert not listed.openable
    assert "busy" in listed.reason
    with pytest.raises(marvik.OpenError) as failure:
        marvik.open()
    assert any("busy" in line for line in failure.value.diagnostics)


@pytest.mark.parametrize(
    "port, boards, step",
    [
        (None, 0, "OpenInstance"),
        ("1-7", 1, "FindPort"),
        (None, -1, "OpenInstance"),  # only a device of other IDs
    ],
)
def test_failed_open_raises_with_the_board_links_lines(virtual_bench, port, boards, step):
    if boards < 0:
        virtual_bench.add_board(vendor_id=VENDOR_ID ^ 0x1111)
    for _ in range(max(boards, 0)):
        virtual_bench.add_board()
    with pytest.raises(marvik.OpenError) as failure:
        marvik.open(port=port)
    error = failure.value
    assert isinstance(error, OSError)
    assert error.port == port
    assert error.diagnostics, "no diagnostic line"
    assert all(line.startswith("open failed at ") for line in error.diagnostics)
    assert error.diagnostics[-1].startswith(f"open failed at {step}: ")
    assert all(line in str(error) for line in error.diagnostics)


def test_threads_share_a_board(virtual_board):
    virtual_board.set_inputs((False, True, False), (5, 6, 7))
    exchanges = 50
    with marvik.open() as board:
        results = []

        def exchange_from_a_thread(outputs):
            results.extend(board.exchange(outputs) for _ in range(exchanges))

        threads = [
            threading.Thread(target=exchange_from_a_thread, args=(outputs,))
            for outputs in ((True, False, False), (False, False, True))
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    expected = marvik.Exchange(True, marvik.Inputs((False, True, False), (5, 6, 7)))
    assert results == [expected] * (2 * exchanges)
    arrived = virtual_board.outputs()
    assert sorted(set(arrived)) == [(False, False, True), (True, False, False)]
    assert len(arrived) == 2 * exchanges
    # One exchange at a time: each output report followed by its input report.
    transfers = [e.kind for e in virtual_board.events() if e.kind in ("out", "in")]
    assert transfers == ["out", "in"] * (2 * exchanges)


def test_close_from_another_thread_waits_for_the_exchange_under_way(virtual_board):
    virtual_board.set_fault("silent")
    board = marvik.open()
    results = []
    waiting = threading.Thread(target=lambda: results.append(board.exchange()))
    waiting.start()
    assert virtual_board.wait_for("out", 1, marvik.TRANSFER_TIMEOUT * 10)
    board.close()  # while the input report is waited for
    # The close waited for the exchange: its result is in already.
    assert results == [marvik.Exchange(False, None)]
    waiting.join()
    assert board.closed
    assert virtual_board.wait_until_closed()
