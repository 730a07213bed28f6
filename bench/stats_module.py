"""Prints each file's sequences, bases and bytes, for a NUL-separated list, as fast_reader.sequence_stats measures them."""
import sys

import fast_reader

threads, list_file = int(sys.argv[1]), sys.argv[2]
with open(list_file, "rb") as names:
    paths = names.read().split(b"\0")[:-1]
for stats in fast_reader.sequence_stats(paths, threads):
    if stats.status is not fast_reader.Status.WHOLE or stats.message:
        sys.exit(f"{stats.path!r}: {stats.status.value} {stats.message}")
    print(stats.num_seqs, stats.sum_len, stats.bytes)
