# Types of the compiled _fast_reader module, for type checkers and editors.
import os
from collections.abc import Sequence

def uncompressed_bytes(
    paths: Sequence[str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    threads: int = 8,
) -> int:
    """Return how many bytes the gzip files named in `paths` decompress to, in total.

    The files are decompressed on up to `threads` worker threads (0: one per CPU the process
    may run on) and the output is counted, never kept; the result does not depend on
    `threads`. A file's trouble is folded into its count instead of being raised: a missing or
    unreadable file counts 0, a file that is not gzip counts its own length, and a truncated or
    corrupt file counts what was decompressed before the damage. A large file may be counted
    in pieces on several threads. Every CRC and length is checked, always: a file counted in
    pieces as much as one read whole. `paths` is any sequence but a `str` or `bytes` itself
    (a list, a tuple, a pandas Series, a NumPy array), read in the order it iterates; a
    `RuntimeError` means a worker thread could not be started.

    The call keeps the interpreter lock until it is done. Ctrl-C ends it from the main thread
    only: called from another thread it cannot be interrupted, so call it from the main thread
    where that matters, or run the `fna-bytes` command in a subprocess instead.
    """
