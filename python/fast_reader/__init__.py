"""Counting gzip-compressed genome files file by file, with progress; `fast_reader.distributed` counts on a Dask cluster."""
from __future__ import annotations

import enum
import time
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, NamedTuple, Optional, Sequence, Type

from fast_reader import _engine

if TYPE_CHECKING:
    from _typeshed import StrOrBytesPath

__all__ = ["FileCount", "ProgressCallback", "Status", "count_files", "uncompressed_bytes"]

# Called with files done, files in all and bytes decompressed so far.
ProgressCallback = Callable[[int, int, int], object]


class Status(enum.Enum):
    """How a file's reading ended; the values are the words `fna-bytes --format=tsv|json` writes."""

    WHOLE = "whole"  # read to the end of its data
    CANNOT_OPEN = "cannot_open"  # counted 0
    READ_ERROR = "read_error"  # the input failed part way
    TRUNCATED = "truncated"  # the gzip stream ended early
    CORRUPT = "corrupt"  # the decompressor refused the data


class FileCount(NamedTuple):
    """One file's count, as `_fast_reader.uncompressed_bytes` adds it into the total."""

    path: StrOrBytesPath  # as it was given
    bytes: int
    status: Status
    message: str  # why it stopped, in words; empty when the file was read whole


def count_files(paths: Sequence[StrOrBytesPath], threads: int = 8, *, verify: bool = False,
                progress: bool | ProgressCallback | None = None) -> list[FileCount]:
    """Count each file in `paths` and say how its reading ended, in list order.

    The counts are those that `_fast_reader.uncompressed_bytes(paths, threads)` adds up, and the
    arguments are checked as it checks them. With `verify`, every CRC is checked too: a large
    file is then cut only where a gzip member begins (a piece that begins inside a member
    checks its length but cannot see a wrong CRC). `progress`: None or False for none; True for a tqdm bar (`pip install
    'fast-reader[progress]'`); or a callable, called on this thread about every 100 ms and once
    at the end with files done, files in all and bytes so far (these count what was read of a
    damaged file before it was read again, so at the end the bytes may fall back to the total).
    Whatever the callable raises cancels the call, once every worker has stopped, and goes on
    to the caller; so does Ctrl-C.
    """
    if progress is True:
        with _ProgressBar() as bar:
            counts = _engine.count_files(paths, threads, verify, bar)
    else:
        counts = _engine.count_files(paths, threads, verify, None if progress is False else progress)
    return _file_counts(paths, counts)


def uncompressed_bytes(paths: Sequence[StrOrBytesPath], threads: int = 8, *,
                       progress: bool | ProgressCallback | None = None) -> int:
    """Return the total that `_fast_reader.uncompressed_bytes(paths, threads)` returns, with
    `progress` as `count_files` takes it."""
    return sum(count.bytes for count in count_files(paths, threads, progress=progress))


def _file_counts(paths: Sequence[StrOrBytesPath], counts: list[tuple[int, str, str]]) -> list[FileCount]:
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
                              "pip install 'fast-reader[progress]'") from missing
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
