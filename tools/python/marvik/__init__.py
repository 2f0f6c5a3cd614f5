"""The MC68HC08 USB test board from Python.

The board link of the Marvik program, bound as it is: the same search,
checks and exchange as the window and marvik-io use. Find the boards, open
one, switch its three digital outputs and read its three digital and three
analog inputs::

    import marvik

    for info in marvik.list_boards():
        print(info.port, "openable" if info.openable else info.reason)

    with marvik.open() as board:          # the first board; or port="1-1.4"
        result = board.exchange((True, False, True))
        if result.ok:
            print(result.inputs.digital, result.inputs.analog)
        for sample in board.poll(period=0.1, outputs=(False, True, False)):
            print(sample.due, sample.exchange.inputs)
            if sample.slot == 50:
                break

A failed open raises OpenError with the board link's diagnostic lines. The
wait for the board lets other Python threads run; Ctrl+C while the board is
waited for gives up the wait at once and raises KeyboardInterrupt with the
board closed.

For test suites without a board, see marvik.testing (a pytest plugin with a
virtual board).
"""

import math
import time
from typing import Callable, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

from . import _board

__all__ = [
    "Board",
    "BoardInfo",
    "Exchange",
    "Inputs",
    "OpenError",
    "Sample",
    "TRANSFER_TIMEOUT",
    "list_boards",
    "open",
]

#: How long each of the two transfers of an exchange may take, in seconds.
TRANSFER_TIMEOUT: float = _board.TRANSFER_TIMEOUT_MS / 1000.0

_CHANNELS = 3

OutputsSource = Union[Sequence[bool], Callable[[int], Sequence[bool]]]


def _document_fields(cls: type, **docs: str) -> None:
    """Gives each field of a named tuple its line in help()."""
    for name, doc in docs.items():
        getattr(cls, name).__doc__ = doc


class Inputs(NamedTuple):
    """The board's inputs from one input report."""

    digital: Tuple[bool, bool, bool]
    analog: Tuple[int, int, int]


_document_fields(
    Inputs, digital="Digital inputs 1..3: True is on.", analog="Analog inputs 1..3, 0..255."
)


class Exchange(NamedTuple):
    """The outcome of one exchange: whether both transfers moved all 8 bytes,
    and then the inputs read (None after a failed exchange: what came back
    is no input report)."""

    ok: bool
    inputs: Optional[Inputs]


_document_fields(
    Exchange,
    ok="Whether the output report went out and a whole input report came back.",
    inputs="The inputs read; None when ok is False.",
)


_FAILED = Exchange(False, None)
_tuple_new = tuple.__new__


class Sample(NamedTuple):
    """One exchange of Board.poll: the slot it was made in and its outcome."""

    slot: int
    due: float
    exchange: Exchange


_document_fields(
    Sample,
    slot="The slot's number: slot n is due `period` * n seconds after slot 0.",
    due="When the slot was due, on the clock of time.monotonic().",
    exchange="The slot's exchange.",
)


class BoardInfo(NamedTuple):
    """One attached device with the board's IDs, as list_boards found it."""

    port: str
    bus: int
    address: int
    vendor_id: int
    product_id: int
    openable: bool
    reason: str


_document_fields(
    BoardInfo,
    port='The USB port path, the bus and the port numbers from the root hub: "1-1.4".',
    bus="The USB bus number.",
    address="The device's address on its bus.",
    vendor_id="The vendor ID of the device descriptor.",
    product_id="The product ID of the device descriptor.",
    openable="Whether opening the board at this port would succeed now.",
    reason='When not openable, the board link\'s line for the step that failed; else "".',
)


class OpenError(OSError):
    """No board could be opened. The message holds the board link's
    diagnostic lines, one per step that failed or passed an instance over;
    .diagnostics holds them as a list, and .port the port asked for."""

    def __init__(self, diagnostics: Sequence[str], port: Optional[str] = None) -> None:
        self.diagnostics = list(diagnostics)
        self.port = port
        where = f"at port {port}" if port is not None else "found"
        text = "\n".join(self.diagnostics) or "open failed"
        super().__init__(f"no board {where} could be opened:\n{text}")

    def __str__(self) -> str:
        return str(self.args[0])


def list_boards() -> list[BoardInfo]:
    """Every attached device with the board's IDs, in the order of the search
    (bus, then address), each tried as an open would try it and closed again.
    A board that another program holds is listed as not openable."""
    return [BoardInfo(*entry) for entry in _board.list_boards()]


def _wrong_outputs(values: Sequence[bool]) -> ValueError:
    return ValueError(f"the board has {_CHANNELS} digital outputs, not {len(values)}")


def _outputs(values: Sequence[bool]) -> Sequence[bool]:
    if len(values) != _CHANNELS:
        raise _wrong_outputs(values)
    return values


class Board:
    """One open board. Use it as a context manager, which closes it::

        with marvik.Board() as board:
            board.exchange((True, False, False))

    Opening raises OpenError when no board (or none at `port`) opens.
    """

    def __init__(self, port: Optional[str] = None) -> None:
        """Opens the first board the search finds, or the board at USB port
        `port` ("1-1.4", as list_boards names it)."""
        self._link = _board.Link()
        opened, diagnostics = self._link.open(port)
        if not opened:
            raise OpenError(diagnostics, port)
        self.port = port

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        if not self._link.is_open:
            return "<marvik.Board closed>"
        return f"<marvik.Board {self._link.location}>"

    def close(self) -> None:
        """Closes the board; harmless when it is closed."""
        self._link.close()

    @property
    def closed(self) -> bool:
        """Whether the board is closed."""
        return not self._link.is_open

    @property
    def location(self) -> str:
        """Where the board sits: "bus 001, port 1.4, address 005"; "" when closed."""
        return self._link.location

    def exchange(self, outputs: Sequence[bool] = (False, False, False)) -> Exchange:
        """Writes the output report with these three digital outputs, then
        reads the input report, each within TRANSFER_TIMEOUT. Other Python
        threads run meanwhile. A signal whose handler raises (Ctrl+C) ends
        the wait, closes the board and raises. A closed board gives
        Exchange(False, None)."""
        if len(outputs) != _CHANNELS:
            raise _wrong_outputs(outputs)
        ok, digital, analog = self._link.exchange(outputs)
        if not ok:
            return _FAILED
        # Made as tuple.__new__ makes them, without the named tuples' own
        # constructors in Python: this is every script's hot path.
        return _tuple_new(Exchange, (True, _tuple_new(Inputs, (digital, analog))))

    def poll(
        self,
        period: float = 0.1,
        outputs: OutputsSource = (False, False, False),
    ) -> Iterator[Sample]:
        """Exchanges once per `period` seconds, for as long as the loop takes
        samples. Slot n is due `period` * n after the first, whatever the
        exchanges and the loop's body took, so the times do not drift. When
        an exchange or the loop's body outlasts a slot, the slot whose time
        came last is taken at once and those before it are skipped (their
        numbers are missing): never caught up in a burst. `outputs` is the
        three outputs, or a function of the slot's number that gives them."""
        if not period > 0:
            raise ValueError("the period must be positive")
        source = outputs if callable(outputs) else (lambda _n, fixed=tuple(_outputs(outputs)): fixed)
        start = time.monotonic()
        slot = 0
        while True:
            due = start + slot * period
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            yield Sample(slot, due, self.exchange(source(slot)))
            # The next slot, or the latest one already due.
            elapsed = time.monotonic() - start
            slot = max(slot + 1, math.floor(elapsed / period))


def open(port: Optional[str] = None) -> Board:  # noqa: A001 - the package's verb
    """Opens the first board, or the board at USB port `port`; see Board."""
    return Board(port)
