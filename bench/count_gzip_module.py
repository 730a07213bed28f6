"""Prints the total decompressed size of the files in a NUL-separated list, read with Python's gzip
module on a pool of threads (zlib lets go of the interpreter lock while it inflates)."""
import concurrent.futures
import gzip
import sys

CHUNK = 1 << 20


def decompressed_size(path):
    size = 0
    with gzip.open(path, "rb") as stream:
        while chunk := stream.read(CHUNK):
            size += len(chunk)
    return size


workers, list_file = int(sys.argv[1]), sys.argv[2]
with open(list_file, "rb") as names:
    paths = names.read().split(b"\0")[:-1]
with concurrent.futures.ThreadPoolExecutor(workers) as pool:
    print(sum(pool.map(decompressed_size, paths)))
