"""Counting gzip-compressed genome files file by file, with progress; `fast_reader.distributed` counts on a Dask cluster."""
from __future__ import annotations

import enum
import itertools
import operator
import os
import time
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, NamedTuple, Optional, Sequence, Type, Union

from fast_reader import _engine

if TYPE_CHECKING:
    from _typeshed import StrOrBytesPath

__all__ = ["FileCount", "ProgressCallback", "Status", "count_files", "inflate_library", "uncompressed_bytes"]

# Both written into the compiled module when it is built: the version from pyproject.toml.
__version__: str = _engine.version
# The library that inflates, with its version, as `fna-bytes --version` names it: "ISA-L 2.30.0"
# or "zlib 1.2.13".
inflate_library: str = _engine.inflate_library

# Called with files done, files in all and bytes decompressed so far.
ProgressCallback = Callable[[int, int, int], object]


class Status(str, enum.Enum):
    """How a file's reading ended; the values are the words `fna-bytes --format=tsv|json` writes.

    A `str` too, so that a status compares, sorts and is written as its word (pandas can group
    and sort by it)."""

    WHOLE = "whole"  # read to the end of its data
    CANNOT_OPEN = "cannot_open"  # counted 0
    READ_ERROR = "read_error"  # the input failed part way
    TRUNCATED = "truncated"  # the gzip stream ended early
    CORRUPT = "corrupt"  # the decompressor refused the data
    NOT_GZIP = "not_gzip"  # does not start like gzip: counted as its own length, as zlib passes it through

    def __str__(self) -> str:
        return self.value


class FileCount(NamedTuple):
    """One file's count, as `_fast_reader.uncompressed_bytes` adds it into the total."""

    path: StrOrBytesPath  # as it was given
    bytes: int
    status: Status
    message: str  # why it stopped, in words; empty when the file was read whole


def count_files(paths: Sequence[StrOrBytesPath], threads: int = 8, *, verify: bool = False,
                progress: bool | ProgressCallback | None = None) -> list[FileCount]:
    """Count each file in `paths` and say how its reading ended, in list order.

    The counts are those that `_fast_reader.uncompressed_bytes(paths, threads)` adds up. `paths`
    is a sequence (a list, a tuple, ...) of str, bytes or os.PathLike, taken once when the call
    begins; `threads` is an int from 0 (one per CPU) to 2**32 - 1. Anything else is refused
    before a file is touched: TypeError for the wrong kind of argument, ValueError for a thread
    count out of range or a name with a NUL byte. Every read checks every CRC and length, a
    large file cut into pieces as much as one read whole; `verify` is accepted as before and
    changes nothing. `progress`: None or False for none; True for
    a tqdm bar (`pip install tqdm`); or a callable, called on this thread about every 100 ms
    and once at the end with files done, files in all and bytes so far (these count what was
    read of a damaged file before it was read again, so at the end the bytes may fall back to
    the total). Whatever the callable raises cancels the call, once every worker has stopped,
    and goes on to the caller; so does Ctrl-C.
    """
    given, names = _checked_paths(paths)
    threads = _checked_threads(threads)
    if not isinstance(verify, bool):
        raise TypeError(f"verify must be True or False, not {type(verify).__name__}")
    if not (progress is None or isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be None, True, False or a callable, not {type(progress).__name__}")
    if progress is True:
        with _ProgressBar() as bar:
            counts = _engine.count_files(names, threads, bar)
    else:
        counts = _engine.count_files(names, threads, None if progress is False else progress)
    return _file_counts(given, counts)


def uncompressed_bytes(paths: Sequence[StrOrBytesPath], threads: int = 8, *,
                       progress: bool | ProgressCallback | None = None) -> int:
    """Return the total that `_fast_reader.uncompressed_bytes(paths, threads)` returns, with the
    arguments and `progress` as `count_files` takes them."""
    return sum(count.bytes for count in count_files(paths, threads, progress=progress))


def _checked_paths(paths: Sequence[StrOrBytesPath]) -> tuple[list[StrOrBytesPath], list[Union[str, bytes]]]:
    """The objects given, taken once (the caller's list may change while the files are counted),
    and the file names they stand for."""
    if isinstance(paths, (str, bytes)):
        raise TypeError(f"paths must be a sequence of file names, not a single {type(paths).__name__}")
    # A set or a generator is refused as the module refuses it: the results come in the
    # sequence's order, which a set does not have, and a spent generator could not be paired
    # with them. list() of it is all it takes.
    if not hasattr(type(paths), "__getitem__") or isinstance(paths, dict):
        raise TypeError(f"paths must be a sequence of file names (a list or tuple), not "
                        f"{type(paths).__name__} (list() or sorted() makes one of any iterable)")
    # Read as the module reads a sequence: by iterating, which goes by position (paths[i] of a
    # pandas Series is the item labelled i), and no further than its length. islice, unlike
    # list() of the sequence itself, reserves no room for as many items as a lying __len__ claims.
    given = list(itertools.islice(paths, len(paths)))
    names = []
    for index, path in enumerate(given):
        try:
            name = os.fspath(path)
        except TypeError:
            raise TypeError(f"paths[{index}] must be a str, bytes or os.PathLike, "
                            f"not {type(path).__name__}") from None
        if (isinstance(name, str) and "\0" in name) or (isinstance(name, bytes) and b"\0" in name):
            raise ValueError(f"paths[{index}] has a NUL byte, which no file name can")
        names.append(name)
    return given, names


def _checked_threads(threads: int) -> int:
    try:
        count = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int, not {type(threads).__name__}") from None
    if not 0 <= count <= 2**32 - 1:
        raise ValueError(f"threads must be 0 (one per CPU) to {2**32 - 1}, not {count}")
    return count


def _file_counts(paths: list[StrOrBytesPath], counts: list[tuple[int, str, str]]) -> list[FileCount]:
    """Pairs the engine's (bytes, status, message) with the paths as they were given."""
    return [FileCount(path, count, Status(status), message)
            for path, (count, status, message) in zip(paths, counts)]


class _ProgressBar:
    """A tqdm bar over the files, with the bytes decompressed and their rate after it."""

    def __init__(self) -> None:
        try:
            from tqdm.auto import tqdm
        except ImportError as missing:
            raise ImportError("progress=True draws a tqdm bar; install it with "
                              "pip install tqdm") from missing
        self._tqdm = tqdm
        self._bar: Optional[Any] = None
        self._start = time.monotonic()

    def __call__(self, files_done: int, files_total: int, bytes_done: int) -> None:
        # Made at the first report, which knows how many files there are once the engine has
        # accepted the list.
        if self._bar is None:
            # The rate shown is of bytes, timed from the call's start: tqdm's own, of files,
            # would be timed from the bar's, which the first report makes. miniters=0: redrawn
            # for bytes alone too, while no file finishes (at most every 0.1 s, tqdm's interval).
            self._bar = self._tqdm(total=files_total, unit="file", miniters=0, bar_format=(
                "{l_bar}{bar}| {n_fmt}/{total_fmt} files [{elapsed}<{remaining}{postfix}]"))
        elapsed = time.monotonic() - self._start
        rate = self._tqdm.format_sizeof(bytes_done / elapsed, "B/s", 1024) if elapsed > 0 else "?"
        self._bar.set_postfix_str(f"{self._tqdm.format_sizeof(bytes_done, 'B', 1024)} at {rate}",
                                  refresh=False)
        self._bar.update(files_done - self._bar.n)

    def __enter__(self) -> _ProgressBar:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if self._bar is not None:
            self._bar.close()
