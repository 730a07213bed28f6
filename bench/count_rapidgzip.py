"""Runs `rapidgzip --count -P N FILE` for each file of a NUL-separated list; each prints its count.

The command's own entry point runs once per file inside this one process: starting its Python
wrapper anew for every file would cost about 30 ms a file, which is not rapidgzip's decoding.
"""
import os
import sys

import rapidgzip

parallelism, list_file = sys.argv[1], sys.argv[2]
with open(list_file, "rb") as names:
    paths = [os.fsdecode(p) for p in names.read().split(b"\0")[:-1]]
for path in paths:
    sys.argv = ["rapidgzip", "--count", "-P", parallelism, path]
    if rapidgzip.cli() != 0:
        sys.exit(f"rapidgzip --count failed on {path}")
