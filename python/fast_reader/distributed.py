"""Counts a collection too big for one machine on a Dask cluster, one batch of files per task."""
from __future__ import annotations

from typing import TYPE_CHECKING, Sequence

import _fast_reader

if TYPE_CHECKING:
    from _typeshed import StrOrBytesPath
    from distributed import Client

# A batch of bacterial assemblies (about 5 MB each) takes a second or two on 8 threads: long
# enough to dwarf the scheduler's few milliseconds per task, short enough that the worker,
# which cannot answer the scheduler while the module holds the interpreter lock, is not
# mistaken for a dead one.
DEFAULT_BATCH_SIZE = 1000


def uncompressed_bytes(paths: Sequence[StrOrBytesPath], client: Client,
                       batch_size: int = DEFAULT_BATCH_SIZE, threads: int = 8) -> int:
    """Return how many bytes the gzip files in `paths` decompress to, counted on `client`'s workers.

    The list is cut into batches of `batch_size` files, and each batch is one task that runs
    `_fast_reader.uncompressed_bytes(batch, threads)` on a worker; the total equals the local
    call's. Every worker must see each path under the same name (a shared file system). Start
    the workers with one Dask thread each (`--nthreads 1`, `threads_per_worker=1`): a batch
    already runs on `threads` threads of its own and holds the worker's interpreter lock while
    it counts. For genomes much larger than bacterial ones, lower `batch_size` so that a batch
    still takes seconds. An error on a worker is raised here as the local call would raise it,
    and the batches not yet counted are cancelled.
    """
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a sequence of file names, not a single str or bytes")
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, not {batch_size}")
    # The module checks `threads` here as it would on the workers, so a bad value is refused
    # before anything is sent.
    _fast_reader.uncompressed_bytes([], threads)
    names = list(paths)
    batches = [names[start:start + batch_size] for start in range(0, len(names), batch_size)]
    # pure=False: the files may have changed since an earlier call, whose results the
    # scheduler would otherwise hand back for batches that look the same.
    futures = client.map(count_batch, batches, threads=threads, pure=False)
    try:
        total: int = sum(client.gather(futures))
    except BaseException:
        client.cancel(futures)
        raise
    return total


def count_batch(batch: list[StrOrBytesPath], threads: int) -> int:
    """One task: a plain function, since Dask cannot pickle the module's own function."""
    return _fast_reader.uncompressed_bytes(batch, threads)
