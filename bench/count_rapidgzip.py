"""Runs `rapidgzip --count -P N FILE` (with --test, `rapidgzip --test --count`: every CRC checked
as well; with --count-lines, `rapidgzip --count-lines`: newlines in place of bytes) for each file of
a NUL-separated list; each prints its count.

The command's own entry point runs once per file inside this one process: starting its Python
wrapper anew for every file would cost about 30 ms a file, which is not rapidgzip's decoding.
Usage: count_rapidgzip.py [--test | --count-lines] N LIST
"""
import os
import sys

import rapidgzip

flags = {"--test": ["--test", "--count"], "--count-lines": ["--count-lines"]}.get(sys.argv[1])
parallelism, list_file = sys.argv[2:] if flags else sys.argv[1:]
with open(list_file, "rb") as names:
    paths = [os.fsdecode(p) for p in names.read().split(b"\0")[:-1]]
for path in paths:
    sys.argv = ["rapidgzip", *(flags or ["--count"]), "-P", parallelism, path]
    if rapidgzip.cli() != 0:
        sys.exit(f"rapidgzip {' '.join(sys.argv[1:-1])} failed on {path}")
