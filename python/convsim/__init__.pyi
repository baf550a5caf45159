"""Type stubs of convsim: what each call takes and returns (see the docstrings for the ranges)."""

from typing import Any, Literal, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str

CodeLike = Union["Code", str]
Points = Union[float, int, str, Sequence[float]]
ChannelName = Literal["gauss", "classic", "bsc"]
Engine = Literal["fast", "reference"]
Termination = Literal["zero-tail", "truncated", "tail-biting"]
Puncture = Union[str, Sequence[str]]

class Code:
    """A rate-1/n feed-forward convolutional code: octal generators, a name or rows of taps."""

    def __init__(self, generators: Optional[str] = None, *, taps: Optional[Sequence[Sequence[int]]] = None) -> None: ...
    @property
    def n(self) -> int: ...
    @property
    def K(self) -> int: ...
    @property
    def memory(self) -> int: ...
    @property
    def generators(self) -> Optional[str]: ...
    @property
    def description(self) -> str: ...
    @property
    def name(self) -> Optional[str]: ...
    @property
    def rates(self) -> list[tuple[str, str]]: ...
    @property
    def termination(self) -> Termination: ...
    def frame_values(self, info_bits: int = 100) -> int: ...
    def free_distance(self, budget: int = 1000000) -> int: ...
    def spectrum(self, terms: int = 12) -> list[tuple[int, int, int]]: ...
    def column_distances(self, length: Optional[int] = None) -> list[int]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

def encode(
    code: Code,
    bits: npt.NDArray[np.integer[Any]] | npt.NDArray[np.bool_],
    *,
    termination: Termination = "zero-tail",
) -> npt.NDArray[np.uint8]:
    """Encodes a frame (1-D) or frames (2-D, frames by bits) of 0/1 bits with the termination; uint8 code bits."""

class Channel:
    """The frames of a campaign, each drawn from its address (seed, point, frame)."""

    def __init__(
        self,
        code: CodeLike = "171,133",
        ebn0: Points = 5.0,
        *,
        info_bits: int = 100,
        channel: ChannelName = "gauss",
        crossover: Optional[float] = None,
        quantize: Optional[Literal[2, 4, 8, 16]] = None,
        quant_step: Optional[float] = None,
        seed: int = 1,
        termination: Optional[Termination] = None,
        puncture: Optional[Puncture] = None,
        rate: str = "",
        crc: str = "",
    ) -> None: ...
    def frames(
        self, count: int, *, first: int = 0, point: int = 0
    ) -> tuple[npt.NDArray[np.uint8], npt.NDArray[np.float32]]:
        """(info bits, received values) of frames first .. first + count - 1 of the point."""
    @property
    def ebn0(self) -> list[float]: ...
    @property
    def frame_values(self) -> int: ...
    @property
    def info_bits(self) -> int: ...

class DecodeResult:
    """What Decoder.decode returns, one entry per frame."""

    @property
    def bits(self) -> npt.NDArray[np.uint8]: ...
    @property
    def nodes(self) -> npt.NDArray[np.int64]: ...
    @property
    def computations(self) -> npt.NDArray[np.int64]: ...
    @property
    def erased(self) -> npt.NDArray[np.bool_]: ...
    @property
    def llrs(self) -> Optional[npt.NDArray[np.float32]]:
        """frames x info_bits LLRs in nats (bcjr, max-log-map, sova); None for other decoders."""

class Decoder:
    """A decoder of the catalogue (convsim.decoders()), built for its settings at one Eb/N0."""

    def __init__(
        self,
        name: str,
        code: CodeLike = "171,133",
        *,
        info_bits: int = 100,
        ebn0: Union[float, str] = 5.0,
        node_limit: int = 1000000,
        engine: Engine = "fast",
        channel: ChannelName = "gauss",
        crossover: Optional[float] = None,
        quantize: Optional[Literal[2, 4, 8, 16]] = None,
        quant_step: Optional[float] = None,
        bias: Optional[float] = None,
        fano_delta: Optional[float] = None,
        termination: Optional[Termination] = None,
        puncture: Optional[Puncture] = None,
        rate: str = "",
        crc: str = "",
        wava_iterations: Optional[int] = None,
        list_size: int = 1,
    ) -> None: ...
    def decode(self, received: npt.NDArray[np.float32]) -> DecodeResult:
        """Decodes a C-contiguous float32 array of frames by frame_values values, without copying it."""
    @property
    def name(self) -> str: ...
    @property
    def code(self) -> Code: ...
    @property
    def info_bits(self) -> int: ...
    @property
    def ebn0(self) -> float: ...
    @property
    def frame_values(self) -> int: ...
    @property
    def settings(self) -> dict[str, Any]: ...
    @property
    def gives_llrs(self) -> bool: ...

def sweep(
    code: CodeLike = "171,133",
    *,
    ebn0: Points = "5",
    decoders: Union[str, Sequence[str]] = "viterbi,stack1",
    info_bits: int = 100,
    node_limit: int = 1000000,
    engine: Engine = "fast",
    channel: ChannelName = "gauss",
    crossover: Optional[float] = None,
    quantize: Optional[Literal[2, 4, 8, 16]] = None,
    quant_step: Optional[float] = None,
    bias: Optional[float] = None,
    fano_delta: Optional[float] = None,
    seed: int = 1,
    min_frame_errors: int = 100,
    max_frames: int = 10000000,
    max_time: Optional[float] = None,
    threads: Optional[int] = None,
    progress: Optional[bool] = None,
    termination: Optional[Termination] = None,
    puncture: Optional[Puncture] = None,
    rate: str = "",
    crc: str = "",
    wava_iterations: Optional[int] = None,
    list_size: int = 1,
) -> dict[str, Any]:
    """Runs the campaign `convsim sweep` runs with the same options; returns its --json document's content."""

def decoders() -> list[tuple[str, str]]:
    """The catalogue's decoders as (name, summary)."""

def named_codes() -> list[tuple[str, str, int]]:
    """The named codes as (name, octal generators, published free distance or 0)."""
