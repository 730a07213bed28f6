"""Prints the total decompressed size of the files in a NUL-separated list, counted by the module."""
import sys

import _fast_reader

threads, list_file = int(sys.argv[1]), sys.argv[2]
with open(list_file, "rb") as names:
    paths = names.read().split(b"\0")[:-1]
print(_fast_reader.uncompressed_bytes(paths, threads))
