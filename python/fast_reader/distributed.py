"""Counts a collection too big for one machine on a Dask cluster, one batch of files per task."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Sequence, Union

import _fast_reader
from fast_reader import (FileCount, SequenceStats, StrOrBytesPath, _checked_paths, _checked_threads, _engine,
                         _file_counts, _sequence_stats)

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["DEFAULT_BATCH_SIZE", "count_files", "sequence_stats", "uncompressed_bytes"]

# A batch of bacterial assemblies (about 5 MB each) takes a second or two on 8 threads: long
# enough to dwarf the scheduler's few milliseconds per task, short enough that the worker,
# which cannot answer the scheduler while the module holds the interpreter lock, is not
# mistaken for a dead one.
DEFAULT_BATCH_SIZE = 1000


def __dir__() -> list[str]:
    """What dir() and an editor's completion offer: the public names alone."""
    return sorted(__all__)


def uncompressed_bytes(paths: Sequence[StrOrBytesPath], client: Client,
                       batch_size: int = DEFAULT_BATCH_SIZE, threads: int = 8) -> int:
    """Return how many bytes the gzip files in `paths` decompress to, counted on `client`'s workers.

    The list is cut into batches of `batch_size` files, and each batch is one task that runs
    `_fast_reader.uncompressed_bytes(batch, threads)` on a worker; the total equals the local
    call's. Every worker must see each path under the same name (a shared file system). Start
    the workers with one Dask thread each (`--nthreads 1`, `threads_per_worker=1`): a batch
    already runs on `threads` threads of its own and holds the worker's interpreter lock while
    it counts. For genomes much larger than bacterial ones, lower `batch_size` so that a batch
    still takes seconds. The arguments are checked here, as `fast_reader.count_files` checks
    them, before anything is sent. An error on a worker is raised here as the local call would
    raise it, and the batches not yet counted are cancelled.
    """
    _, names = _checked_paths(paths)
    batches = _batches(names, batch_size, threads)
    # pure=False: the files may have changed since an earlier call, whose results the
    # scheduler would otherwise hand back for batches that look the same.
    # Client.map is untyped in distributed 2023.5.0, the last release for 3.8, and typed later.
    futures = client.map(_count_batch, batches, threads=threads, pure=False)  # type: ignore[no-untyped-call,unused-ignore]
    total: int = sum(_gathered(client, futures, show_progress=False))
    return total


def count_files(paths: Sequence[StrOrBytesPath], client: Client,
                batch_size: int = DEFAULT_BATCH_SIZE, threads: int = 8, *,
                progress: bool = False) -> list[FileCount]:
    """Return what `fast_reader.count_files(paths, threads)` returns, counted on `client`'s workers.

    The arguments are taken and refused as that call takes them (`paths` once, at the start),
    the batches and their needs are those of `uncompressed_bytes`. Unlike the module's call,
    each batch lets go of the worker's interpreter lock while it counts, so the worker keeps
    answering the scheduler. With `progress`, Dask's own progress bar (`distributed.progress`)
    follows the batches: in a terminal it is drawn until the last batch is done, in a notebook
    it is a widget that keeps updating.
    """
    given, names = _checked_paths(paths)
    batches = _batches(names, batch_size, threads)
    futures = client.map(_count_batch_files, batches, threads=threads, pure=False)  # type: ignore[no-untyped-call,unused-ignore]
    counts = [count for batch in _gathered(client, futures, show_progress=progress) for count in batch]
    # The names travel and only their counts come back, so each result has the very object given.
    return _file_counts(given, counts)


def sequence_stats(paths: Sequence[StrOrBytesPath], client: Client,
                   batch_size: int = DEFAULT_BATCH_SIZE, threads: int = 8, *,
                   progress: bool = False) -> list[SequenceStats]:
    """Return what `fast_reader.sequence_stats(paths, threads)` returns, measured on `client`'s
    workers, with the arguments, batches and progress of `count_files`."""
    given, names = _checked_paths(paths)
    batches = _batches(names, batch_size, threads)
    futures = client.map(_stats_batch, batches, threads=threads, pure=False)  # type: ignore[no-untyped-call,unused-ignore]
    rows = [row for batch in _gathered(client, futures, show_progress=progress) for row in batch]
    return _sequence_stats(given, rows)


def _batches(names: list[Union[str, bytes]], batch_size: int, threads: int) -> list[list[Union[str, bytes]]]:
    _checked_threads(threads)
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, not {batch_size}")
    return [names[start:start + batch_size] for start in range(0, len(names), batch_size)]


def _gathered(client: Client, futures: list[Any], show_progress: bool) -> list[Any]:
    """The futures' results in order; an error in any cancels those not yet done."""
    # Future takes a type argument in distributed's releases after 2024.8.0 (the last for 3.9)
    # and none up to it, so no one spelling of list[Future] passes a strict check with both.
    # distributed's own functions carry no annotations, hence the ignores.
    try:
        if show_progress:
            from distributed import progress
            progress(futures)  # type: ignore[no-untyped-call]
        results: list[Any] = client.gather(futures)  # type: ignore[no-untyped-call]
        return results
    except BaseException:
        client.cancel(futures)  # type: ignore[no-untyped-call]
        raise


def _count_batch(batch: list[Union[str, bytes]], threads: int) -> int:
    """One task: a plain function, since Dask cannot pickle the module's own function."""
    return _fast_reader.uncompressed_bytes(batch, threads)


def _count_batch_files(batch: list[Union[str, bytes]], threads: int) -> list[tuple[int, str, str]]:
    """One task of `count_files`: (bytes, status, message) per file of the batch."""
    return _engine.count_files(batch, threads)


def _stats_batch(batch: list[Union[str, bytes]], threads: int) -> list[tuple[Any, ...]]:
    """One task of `sequence_stats`: the engine's row per file of the batch."""
    return _engine.sequence_stats(batch, threads)
