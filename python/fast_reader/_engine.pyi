# Types of the compiled fast_reader._engine module, for type checkers and editors.
import os
from collections.abc import Callable, Sequence

def count_files(
    paths: Sequence[str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    threads: int = 8,
    progress: Callable[[int, int, int, int, int], object] | None = None,
) -> list[tuple[int, str, str]]:
    """Count each file; call progress(files_done, files_total, bytes_done, compressed_done, compressed_total) about every 100 ms and once at the end (the compressed figures are 0 until the files are sized, and with one thread). Returns (bytes, status, message) per file, in order."""

def sequence_stats(
    paths: Sequence[str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    threads: int = 8,
    progress: Callable[[int, int, int, int, int], object] | None = None,
) -> list[tuple[int, str, str, str, str, int, int, int, float, int, float, float, float, int, int, int, float, float, float, float, float, int, str]]:
    """As count_files, with each file's sequence statistics: (bytes, status, message, format, type, num_seqs, sum_len, min_len, avg_len, max_len, q1, q2, q3, sum_gap, n50, n50_num, q20, q30, avg_qual, gc, gc_acgt, sum_n, problem) per file, in order."""

version: str  # the package's version, from pyproject.toml
inflate_library: str  # the inflate library and its version, as fna-bytes --version names it
