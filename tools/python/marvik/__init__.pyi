"""The MC68HC08 USB test board from Python (type stubs)."""

from typing import Callable, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

TRANSFER_TIMEOUT: float

OutputsSource = Union[Sequence[bool], Callable[[int], Sequence[bool]]]

class Inputs(NamedTuple):
    digital: Tuple[bool, bool, bool]
    analog: Tuple[int, int, int]

class Exchange(NamedTuple):
    ok: bool
    inputs: Optional[Inputs]

class Sample(NamedTuple):
    slot: int
    due: float
    exchange: Exchange

class BoardInfo(NamedTuple):
    port: str
    bus: int
    address: int
    vendor_id: int
    product_id: int
    openable: bool
    reason: str

class OpenError(OSError):
    diagnostics: list[str]
    port: Optional[str]
    def __init__(self, diagnostics: Sequence[str], port: Optional[str] = None) -> None: ...

def list_boards() -> list[BoardInfo]: ...

class Board:
    port: Optional[str]
    def __init__(self, port: Optional[str] = None) -> None: ...
    def __enter__(self) -> Board: ...
    def __exit__(self, *exc: object) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def location(self) -> str: ...
    def exchange(self, outputs: Sequence[bool] = (False, False, False)) -> Exchange: ...
    def poll(
        self, period: float = 0.1, outputs: OutputsSource = (False, False, False)
    ) -> Iterator[Sample]: ...

def open(port: Optional[str] = None) -> Board: ...
