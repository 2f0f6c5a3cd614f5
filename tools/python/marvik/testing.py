"""Virtual boards for a test suite: a pytest plugin.

Each test that asks for the ``virtual_board`` fixture gets a board of its
own, emulated at the kernel's usbfs boundary (umockdev), so that the real
board link, libusb and marvik.open() run unchanged against it::

    # conftest.py
    pytest_plugins = ["marvik.testing"]

    # test_bench.py
    import marvik

    def test_inputs_arrive(virtual_board):
        virtual_board.set_inputs(digital=(True, False, True), analog=(10, 20, 30))
        with marvik.open() as board:
            result = board.exchange((True, True, False))
        assert result.inputs.analog == (10, 20, 30)
        assert virtual_board.outputs() == [(True, True, False)]

    def test_silent_board(virtual_board):
        virtual_board.set_fault("silent")
        with marvik.open() as board:
            assert not board.exchange().ok

(or ``pytest -p marvik.testing``). ``virtual_bench`` gives the bus itself,
for tests with several boards (``virtual_bench.add_board()``, each at a
port of its own) or with a child process (``virtual_bench.environment``).

umockdev's preload library must be in the process before libusb starts.
When pytest was not started under it, the plugin starts the same pytest
command again under it (LD_PRELOAD), before any test is collected; that is
one extra start of the interpreter. Run pytest with
LD_PRELOAD=libumockdev-preload.so.0 set to spare it. The emulated bus is the
process's only one while a test runs: such a test sees no real board.
"""

import os
import sys
from typing import Any, Iterator, List, NamedTuple, Optional, Sequence, Tuple

import pytest

from . import _testing

__all__ = ["BoardEvent", "VirtualBench", "VirtualBoard", "preloaded"]

_REEXEC_MARK = "MARVIK_TESTING_REEXEC"
_CLOSE_TIMEOUT = 5.0  # seconds: a close is seen within milliseconds
FAULTS = ("silent", "short", "stall", "fail-write")


def preloaded() -> bool:
    """Whether umockdev's preload library is loaded into this process."""
    with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
        return any(_testing.PRELOAD_LIBRARY_STEM in line for line in maps)


class BoardEvent(NamedTuple):
    """One thing the program did to a virtual board."""

    kind: str
    time: float
    client: int
    result: int
    endpoint: int
    data: bytes


for _name, _doc in {
    "kind": '"open", "close", "control", "set-configuration", "claim", "release",'
    ' "set-interface", "clear-halt", "out", "in", "cancel", "unplug" or "plug".',
    "time": "When, on the clock of time.monotonic().",
    "client": "Which file descriptor: 1, 2, ... in the order they opened the board's node.",
    "result": "0, or the errno that the call or the transfer ended with.",
    "endpoint": "The endpoint of a transfer or a cancel.",
    "data": "The bytes of an output or input report.",
}.items():
    getattr(BoardEvent, _name).__doc__ = _doc


class VirtualBoard:
    """One emulated board: set what it answers and which fault it shows, and
    read what the program sent it."""

    def __init__(self, device: Any, bench: "VirtualBench") -> None:
        self._device = device
        self._bench = bench  # the bus lives as long as its boards

    def __repr__(self) -> str:
        return f"<VirtualBoard at port {self.port}>"

    @property
    def port(self) -> str:
        """Its USB port path, as marvik.list_boards() and marvik.open(port=)
        name it: "1-1" for the first board on the bench."""
        return os.path.basename(self._device.sysfs_path)

    def set_inputs(
        self,
        digital: Sequence[bool] = (False, False, False),
        analog: Sequence[int] = (0, 0, 0),
    ) -> None:
        """The inputs the board answers with from now on."""
        if len(digital) != 3 or len(analog) != 3:
            raise ValueError("the board has three digital and three analog inputs")
        report = bytes([1 if d else 0 for d in digital]) + bytes(analog) + bytes(2)
        self._device.set_input_report(report)

    def set_fault(self, fault: Optional[str], short_length: int = 4) -> None:
        """From the next transfer on: "silent" (input reports never come),
        "short" (they carry only `short_length` bytes), "stall" (the next
        transfer halts its endpoint until it is cleared), "fail-write"
        (output reports fail); None: answer again."""
        if fault is not None and fault not in FAULTS:
            raise ValueError(f"no such fault {fault!r}; one of {', '.join(FAULTS)}")
        self._device.set_behaviour(fault or "answer", short_length)

    def unplug(self) -> None:
        """Takes the board off the bus: every transfer fails from now on."""
        self._device.unplug()

    def plug(self) -> None:
        """Puts it back on the same port (at a new address)."""
        self._device.plug()

    def outputs(self) -> List[Tuple[bool, bool, bool]]:
        """The digital outputs of every output report that arrived, in order."""
        return [tuple(b != 0 for b in r[:3]) for r in self._device.output_reports()]  # type: ignore[misc]

    def events(self, kind: Optional[str] = None) -> List[BoardEvent]:
        """What the program did to the board so far (only `kind`, if given)."""
        events = [BoardEvent(*e) for e in self._device.events()]
        return [e for e in events if kind is None or e.kind == kind]

    def clear_events(self) -> None:
        """Starts a new record of events (and of outputs)."""
        self._device.clear_events()

    @property
    def open_fds(self) -> int:
        """File descriptors open on the board now."""
        return self._device.open_fds

    def wait_for(self, kind: str, n: int, timeout: float = _CLOSE_TIMEOUT) -> bool:
        """Waits until `n` events of `kind` have been recorded in all; False
        when `timeout` seconds passed first."""
        return self._device.wait_for(kind, n, timeout)

    def wait_until_closed(self, timeout: float = _CLOSE_TIMEOUT) -> bool:
        """Waits until no file descriptor is open on the board; False when
        `timeout` seconds passed first."""
        return self._device.wait_until_closed(timeout)


class VirtualBench:
    """The emulated USB bus of one test, with its boards."""

    def __init__(self) -> None:
        self._emulator = _testing.Bench()
        self.boards: List[VirtualBoard] = []

    def add_board(
        self,
        vendor_id: Optional[int] = None,
        product_id: Optional[int] = None,
        transfer_delay: float = 0.0,
    ) -> VirtualBoard:
        """Adds a board at the next port ("1-1", "1-2", ...). Other IDs make
        a device that the search passes over; `transfer_delay` is how many
        seconds each of its transfers takes."""
        ids = {}
        if vendor_id is not None:
            ids["vendor_id"] = vendor_id
        if product_id is not None:
            ids["product_id"] = product_id
        device = self._emulator.add_board(transfer_delay=transfer_delay, **ids)
        board = VirtualBoard(device, self)
        self.boards.append(board)
        return board

    @property
    def environment(self) -> dict[str, str]:
        """os.environ with what a child process needs to see these boards."""
        env = dict(os.environ)
        env.update(self._emulator.child_environment())
        return env

    def close(self, timeout: float = _CLOSE_TIMEOUT) -> List[str]:
        """Ends the bus; the ports of boards still open after `timeout`."""
        still_open = [b.port for b in self.boards if not b.wait_until_closed(timeout)]
        # With a board still open, libusb would outlive the bus it talks to.
        if not still_open:
            self._emulator.close()
        return still_open


@pytest.fixture
def virtual_bench() -> Iterator[VirtualBench]:
    """An emulated USB bus with no board yet; a test fails if it leaves one
    of its boards open."""
    bench = VirtualBench()
    yield bench
    still_open = bench.close()
    if still_open:
        pytest.fail(f"boards left open at the end of the test: {', '.join(still_open)}")


@pytest.fixture
def virtual_board(virtual_bench: VirtualBench) -> VirtualBoard:
    """One virtual board at port "1-1", answering with all inputs off."""
    return virtual_bench.add_board()


def _start_again_preloaded(config: pytest.Config) -> None:
    if os.environ.get(_REEXEC_MARK):
        raise pytest.UsageError(
            f"marvik.testing: {_testing.PRELOAD_LIBRARY} did not load (Debian package umockdev)"
        )
    env = dict(os.environ)
    env["LD_PRELOAD"] = _testing.preload_list(env.get("LD_PRELOAD", ""))
    env[_REEXEC_MARK] = "1"
    # Standard output and error back to the terminal first, not into
    # pytest's capture files, which the new process would write into.
    capture = config.pluginmanager.getplugin("capturemanager")
    if capture is not None:
        capture.stop_global_capturing()
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(sys.executable, sys.orig_argv, env)


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config: pytest.Config) -> None:
    if not preloaded():
        _start_again_preloaded(config)
