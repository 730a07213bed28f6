"""The module's type stubs: what a strict checker makes of typical calls, and the stubs against the module."""
import ast
import inspect
import pathlib
import subprocess
import sys
import sysconfig

import _fast_reader

CALLS = '''\
import glob
import os
import pathlib

import _fast_reader
import fast_reader.distributed
from distributed import Client

names = glob.glob("*.fna.gz")
total: int = _fast_reader.uncompressed_bytes(names)
total += _fast_reader.uncompressed_bytes((b"a.fna.gz", pathlib.Path("b.fna.gz")), threads=0)
total += _fast_reader.uncompressed_bytes(paths=[os.fsencode(name) for name in names], threads=4)
total += _fast_reader.uncompressed_bytes(sorted(pathlib.Path(".").glob("*.fna.gz")), 2)


def on_cluster(client: Client) -> int:
    return fast_reader.distributed.uncompressed_bytes(names, client, batch_size=100, threads=8)


_fast_reader.uncompressed_bytes(pathlib.Path("a.fna.gz"))  # one path, not a list of them
'''


def test_strict_checker_accepts_typical_calls_and_refuses_a_single_path(tmp_path):
    (tmp_path / "calls.py").write_text(CALLS)
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "calls.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=240)
    wrong_line = CALLS.splitlines().index(
        '_fast_reader.uncompressed_bytes(pathlib.Path("a.fna.gz"))  # one path, not a list of them') + 1
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1, checked.stdout + checked.stderr
    assert errors[0].startswith(f"calls.py:{wrong_line}: error: Argument 1 to \"uncompressed_bytes\" "
                                "has incompatible type \"Path\"")
    assert errors[0].endswith("[arg-type]")


def test_stubs_match_the_module():
    tested = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_fast_reader"],
                            capture_output=True, text=True, timeout=240)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    # stubtest cannot see the parameters of a pybind11 function, which has no text signature,
    # so they are compared with the signature line that pybind11 writes as its __doc__.
    # The installed stubs, wherever the module under test was loaded from (a sanitized build).
    stub = pathlib.Path(sysconfig.get_paths()["platlib"]) / "_fast_reader-stubs" / "__init__.pyi"
    declared = next(node for node in ast.parse(stub.read_text()).body if isinstance(node, ast.FunctionDef))
    defaults = [None] * (len(declared.args.args) - len(declared.args.defaults)) + declared.args.defaults
    in_stub = [(arg.arg, default and ast.unparse(default)) for arg, default in zip(declared.args.args, defaults)]
    assert in_stub == module_parameters() == [("paths", None), ("threads", "8")]


def module_parameters():
    """[(name, default or None)] as the module's signature line, its __doc__, gives them."""
    line = _fast_reader.uncompressed_bytes.__doc__
    parameters = line[line.index("(") + 1:line.index(") -> ")].split(", ")
    return [(p.split(":")[0], p.split(" = ")[1] if " = " in p else None) for p in parameters]


def test_the_dask_helper_defaults_to_the_modules_threads():
    import fast_reader.distributed

    threads = inspect.signature(fast_reader.distributed.uncompressed_bytes).parameters["threads"]
    assert ("threads", str(threads.default)) in module_parameters()
