"""Counting gzip-compressed genome files file by file, and their sequence statistics, with progress; `fast_reader.distributed` counts on a Dask cluster."""
from __future__ import annotations

import enum
import itertools
import operator
import os
import sys
import time

from fast_reader import _engine

# typing costs more to import than the rest of the package: type checkers alone import it here
# (they take any TYPE_CHECKING as theirs).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import Any, Callable, NamedTuple, Optional, Sequence, Type, Union

    from _typeshed import StrOrBytesPath

    ProgressCallback = Callable[[int, int, int], object]

__all__ = ["FileCount", "ProgressCallback", "SequenceStats", "Status", "StrOrBytesPath", "count_files",
           "inflate_library", "sequence_stats", "uncompressed_bytes"]

# Both written into the compiled module when it is built: the version from pyproject.toml.
__version__: str = _engine.version
# The library that inflates, with its version, as `fna-bytes --version` names it: "ISA-L 2.30.0"
# or "zlib 1.2.13".
inflate_library: str = _engine.inflate_library


def __dir__() -> list[str]:
    """What dir() and an editor's completion offer: the public names, not the helpers nor the
    typing names that the module uses."""
    return sorted([*__all__, "__version__"])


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


# The fields of SequenceStats after `path`, with their types; those of _FASTQ_ONLY are None for FASTA.
_STATS_FIELDS = {"format": str, "type": str, "num_seqs": int, "sum_len": int, "min_len": int, "avg_len": float,
                 "max_len": int, "q1": float, "q2": float, "q3": float, "sum_gap": int, "n50": int,
                 "n50_num": int, "q20": float, "q30": float, "avg_qual": float, "gc": float, "gc_acgt": float,
                 "sum_n": int}
_FASTQ_ONLY = ("q20", "q30", "avg_qual")

if TYPE_CHECKING:
    class FileCount(NamedTuple):
        path: StrOrBytesPath
        bytes: int
        status: Status
        message: str

    class SequenceStats(NamedTuple):
        path: StrOrBytesPath
        format: str
        type: str
        num_seqs: int
        sum_len: int
        min_len: int
        avg_len: float
        max_len: int
        q1: float
        q2: float
        q3: float
        sum_gap: int
        n50: int
        n50_num: int
        q20: Optional[float]
        q30: Optional[float]
        avg_qual: Optional[float]
        gc: float
        gc_acgt: float
        sum_n: int
        bytes: int
        status: Status
        message: str
else:
    _RESULT_DOCS = {
        "FileCount": """One file's count, as `_fast_reader.uncompressed_bytes` adds it into the total.

`path` is the object given for it; `bytes` what it decompresses to; `status` how its reading
ended; `message` why it stopped, in words, empty when the file was read whole.""",
        "SequenceStats": """One file's sequence statistics, with the count and status `count_files` gives it.

The fields after `path` are those of `seqkit stats -a`, with its definitions, of the bytes that
were read: `n50_num` is the number of sequences, longest first, whose lengths reach half of
`sum_len`; `gc_acgt` is G and C over A, C, G and T; `q20`, `q30` and `avg_qual` are None for
FASTA. `message` also says when the text is no FASTA or FASTQ, or a FASTQ quality line is not as
long as its sequence.""",
    }

    def _result_fields(name: str) -> dict[str, Any]:
        """A result's fields and their types."""
        status_fields = {"bytes": int, "status": Status, "message": str}
        if name == "FileCount":
            return {"path": __getattr__("StrOrBytesPath"), **status_fields}
        from typing import Optional
        stats_fields = {field: Optional[kind] if field in _FASTQ_ONLY else kind for field, kind in _STATS_FIELDS.items()}
        return {"path": __getattr__("StrOrBytesPath"), **stats_fields, **status_fields}

    def __getattr__(name: str) -> Any:
        """The public names that take a module of their own (collections, typing), made when first
        asked for rather than at import: a short script pays for them only if it uses them."""
        if name in _RESULT_DOCS:
            from collections import namedtuple
            fields = ["path", "bytes", "status", "message"] if name == "FileCount" else \
                ["path", *_STATS_FIELDS, "bytes", "status", "message"]
            made = namedtuple(name, fields, module=__name__)
            made.__doc__ = _RESULT_DOCS[name]
            made.__signature__ = _SignatureWithTypes(name)
            globals()[name] = made
        elif name in ("StrOrBytesPath", "ProgressCallback"):
            from typing import Callable, Union
            # A file name as open() takes it, made at run time so that help() shows what it
            # stands for; os.PathLike takes its parameter at run time only from 3.9 on.
            globals()["StrOrBytesPath"] = Union[str, bytes, os.PathLike]
            # Called with files done, files in all and bytes decompressed so far.
            globals()["ProgressCallback"] = Callable[[int, int, int], object]
        else:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        return globals()[name]

    class _SignatureWithTypes:
        """A result's signature with the fields' types, for help(), made when it is asked for:
        the type of `path` is typing's."""

        def __init__(self, name: str) -> None:
            self._name = name

        def __get__(self, instance, owner):
            import inspect
            return inspect.Signature([inspect.Parameter(field, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                                        annotation=kind)
                                      for field, kind in _result_fields(self._name).items()])


def count_files(paths: Sequence[StrOrBytesPath], threads: int = 8, *, verify: bool = False,
                progress: bool | ProgressCallback | None = None) -> list[FileCount]:
    """Count each file in `paths` and say how its reading ended, in list order.

    The counts are those that `_fast_reader.uncompressed_bytes(paths, threads)` adds up. `paths`
    is a sequence (a list, a tuple, a pandas Series, a NumPy array, ...) of str, bytes or
    os.PathLike, taken once when the call begins, in the order it iterates: a Series by
    position, whatever its index; `threads` is an int from 0 (one per CPU) to 2**32 - 1.
    Anything else is refused before a file is touched: TypeError for the wrong kind of
    argument (a `bool` for `threads` too), ValueError for a thread count out of range or a name
    with a NUL byte. Every CRC and length is checked, always: a file counted in pieces as much
    as one read whole. `verify` is accepted as before and changes nothing.

    `progress`: None or False for none; True for a tqdm bar (`pip install tqdm`) that fills as
    the compressed bytes are read, with the files done, the bytes decompressed and their rate
    in powers of 1024 (KiB, MiB, GiB, as `fna-bytes -h` counts), and the time left, judged by
    the compressed bytes (one worker, as with `threads=1`, sizes no file: the bar then goes by
    files and gives no time left); or a callable, called on this thread about every 100 ms
    and once at the end with files done, files in all and bytes so far (these count what was
    read of a damaged file before it was read again, so at the end the bytes may fall back to
    the total). Whatever the callable raises cancels the call, once every worker has stopped,
    and goes on to the caller; so does Ctrl-C.
    """
    if not isinstance(verify, bool):
        raise TypeError(f"verify must be True or False, not {type(verify).__name__}")
    given, counts = _read(_engine.count_files, paths, threads, progress)
    return _file_counts(given, counts)


def sequence_stats(paths: Sequence[StrOrBytesPath], threads: int = 8, *,
                   progress: bool | ProgressCallback | None = False) -> list[SequenceStats]:
    """The sequence statistics of each FASTA or FASTQ file in `paths`, gzip-compressed or plain
    text, with its count and status as `count_files` gives them, in list order.

    The statistics are those of `seqkit stats -a` (see SequenceStats), of the bytes that were
    read: a damaged file's are those of what came before the damage. Each file is read whole on
    one of `threads` workers, files in parallel; the results do not depend on `threads`. The
    arguments, `progress` and Ctrl-C are taken as `count_files` takes them.
    """
    given, rows = _read(_engine.sequence_stats, paths, threads, progress)
    return _sequence_stats(given, rows)


def _read(engine_call: Callable[..., list[Any]], paths: Sequence[StrOrBytesPath], threads: int,
          progress: bool | ProgressCallback | None) -> tuple[list[StrOrBytesPath], list[Any]]:
    """The paths as given, and what the engine's call (count_files or sequence_stats) returns for
    them, with the arguments checked and the progress drawn as count_files describes."""
    given, names = _checked_paths(paths)
    threads = _checked_threads(threads)
    if not (progress is None or isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be None, True, False or a callable, not {type(progress).__name__}")
    if progress is True:
        with _ProgressBar() as bar:
            return given, engine_call(names, threads, bar)
    if callable(progress):
        return given, engine_call(names, threads, _reporting_to(progress))
    return given, engine_call(names, threads)


def uncompressed_bytes(paths: Sequence[StrOrBytesPath], threads: int = 8, *,
                       progress: bool | ProgressCallback | None = None) -> int:
    """Return the total that `_fast_reader.uncompressed_bytes(paths, threads)` returns, with the
    arguments and `progress` as `count_files` takes them. Every CRC and length is checked,
    always: a file counted in pieces as much as one read whole."""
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
    # True is an int to Python, but as a thread count it is a slip (for verify=True, say).
    if isinstance(threads, bool):
        raise TypeError("threads must be an int, not bool")
    try:
        count = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int, not {type(threads).__name__}") from None
    if not 0 <= count <= 2**32 - 1:
        raise ValueError(f"threads must be 0 (one per CPU) to {2**32 - 1}, not {count}")
    return count


def _file_counts(paths: list[StrOrBytesPath], counts: list[tuple[int, str, str]]) -> list[FileCount]:
    """Pairs the engine's (bytes, status, message) with the paths as they were given."""
    file_count = sys.modules[__name__].FileCount  # made at the first call
    return [file_count(path, count, Status(status), message)
            for path, (count, status, message) in zip(paths, counts)]


def _sequence_stats(paths: list[StrOrBytesPath], rows: list[tuple[Any, ...]]) -> list[SequenceStats]:
    """Pairs the engine's rows (bytes, status, message, the statistics, the text's problem) with
    the paths as they were given."""
    made = sys.modules[__name__].SequenceStats  # made at the first call
    results = []
    for path, (count, status, message, *figures, problem) in zip(paths, rows):
        stats = dict(zip(_STATS_FIELDS, figures))
        if stats["format"] != "FASTQ":
            stats.update(dict.fromkeys(_FASTQ_ONLY))
        message = "; ".join(part for part in (message, problem) if part)
        results.append(made(path, **stats, bytes=count, status=Status(status), message=message))
    return results


def _reporting_to(progress: ProgressCallback) -> Callable[[int, int, int, int, int], object]:
    """The engine's report, of the compressed bytes too, as the caller's callable takes it."""
    def report(files_done: int, files_total: int, bytes_done: int, *compressed: int) -> object:
        return progress(files_done, files_total, bytes_done)
    return report


def _binary_size(count: float) -> str:
    """`count` bytes in powers of 1024, as `fna-bytes -h` counts them: "512 B", "21.5 MiB"."""
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if count < 999.5 or unit == "TiB":
            break
        count /= 1024
    return f"{count:.3g} {unit}"


class _ProgressBar:
    """A tqdm bar that fills as the compressed bytes are read, with the files done, the bytes
    decompressed, their rate and the time left after it."""

    def __init__(self) -> None:
        try:
            from tqdm.auto import tqdm
        except ImportError as missing:
            raise ImportError("progress=True draws a tqdm bar; install it with "
                              "pip install tqdm") from missing
        self._tqdm = tqdm
        self._bar: Optional[Any] = None
        self._start = time.monotonic()

    def __call__(self, files_done: int, files_total: int, bytes_done: int, compressed_done: int,
                 compressed_total: int) -> None:
        elapsed = time.monotonic() - self._start
        # Files differ in size a thousandfold: the bar goes by the compressed bytes once the
        # plan has sized the files, and by the files when it sizes none (one thread, FIFOs).
        done, total = (compressed_done, compressed_total) if compressed_total > 0 else (files_done, files_total)
        left = "?"
        if files_done == files_total:
            left = self._tqdm.format_interval(0)
        elif 0 < compressed_done < compressed_total:
            left = self._tqdm.format_interval(elapsed * (compressed_total - compressed_done) / compressed_done)
        rate = f"{_binary_size(bytes_done / elapsed)}/s" if elapsed > 0 else "?"
        # The figures after the bar are this call's own, timed from its start: tqdm's would be
        # timed from the first report, and go by what fills the bar. They are the bar's
        # description, which tqdm writes as it is given.
        figures = (f"{files_done}/{files_total} files, {_binary_size(bytes_done)} at {rate} "
                   f"[{self._tqdm.format_interval(elapsed)}<{left}]")
        # Made at the first report, which knows how many files there are once the engine has
        # accepted the list.
        if self._bar is None:
            self._bar = self._tqdm(total=total, initial=done, desc=figures,
                                   bar_format="{percentage:3.0f}%|{bar}| {desc}")
            return
        self._bar.total, self._bar.n = total, done
        self._bar.set_description_str(figures, refresh=False)
        self._bar.refresh()

    def __enter__(self) -> _ProgressBar:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        if self._bar is not None:
            self._bar.close()
