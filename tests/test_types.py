"""Types: what a strict checker makes of typical calls, the package's own, and the stubs against the modules."""
import ast
import importlib
import inspect
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import fast_reader
from conftest import FNA_BYTES

# The future import lets 3.8 read list[...] in the annotations, as later versions do.
CALLS = '''\
from __future__ import annotations

import glob
import os
import pathlib

import _fast_reader
import fast_reader
import fast_reader.distributed
from distributed import Client

names = glob.glob("*.fna.gz")
total: int = _fast_reader.uncompressed_bytes(names)
total += _fast_reader.uncompressed_bytes((b"a.fna.gz", pathlib.Path("b.fna.gz")), threads=0)
total += _fast_reader.uncompressed_bytes(paths=[os.fsencode(name) for name in names], threads=4)
total += _fast_reader.uncompressed_bytes(sorted(pathlib.Path(".").glob("*.fna.gz")), 2)


def on_cluster(client: Client) -> int:
    listed = fast_reader.distributed.count_files([b"a.fna.gz"], client, 10, 2, progress=True)
    measured = fast_reader.distributed.sequence_stats(names, client, threads=2)
    return (fast_reader.distributed.uncompressed_bytes(names, client, batch_size=100, threads=8) + listed[0].bytes
            + measured[0].num_seqs)


def report(files_done: int, files_total: int, bytes_done: int) -> None:
    print(files_done, files_total, bytes_done)


counts: list[fast_reader.FileCount] = fast_reader.count_files(names, 4, verify=True, progress=True)
counts += fast_reader.count_files([pathlib.Path("a.fna.gz")], progress=report)
broken: list[str] = [str(c.path) for c in counts if c.status is not fast_reader.Status.WHOLE]
size: int = counts[0].bytes + fast_reader.uncompressed_bytes(names, progress=lambda *figures: None)
stats: list[fast_reader.SequenceStats] = fast_reader.sequence_stats(names, 0, progress=report)
bases: int = sum(s.sum_len for s in stats) + stats[0].bytes
quality: float | None = stats[0].avg_qual


_fast_reader.uncompressed_bytes(pathlib.Path("a.fna.gz"))  # one path, not a list of them
'''
WRONG_LINE = '_fast_reader.uncompressed_bytes(pathlib.Path("a.fna.gz"))  # one path, not a list of them'


def test_strict_checker_accepts_typical_calls_and_refuses_a_single_path(tmp_path):
    (tmp_path / "calls.py").write_text(CALLS)
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "calls.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=240)
    wrong_line = CALLS.splitlines().index(WRONG_LINE) + 1
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1, checked.stdout + checked.stderr
    assert errors[0].startswith(f"calls.py:{wrong_line}: error: Argument 1 to \"uncompressed_bytes\" "
                                "has incompatible type \"Path\"")
    assert errors[0].endswith("[arg-type]")


def test_the_package_itself_is_strictly_typed(tmp_path):
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         "-p", "fast_reader"], cwd=tmp_path, capture_output=True, text=True, timeout=240)
    assert checked.returncode == 0, checked.stdout + checked.stderr


# The compiled modules, their stubs (where installed) and the parameters they must show.
MODULES = [
    ("_fast_reader", "_fast_reader-stubs/__init__.pyi", "uncompressed_bytes",
     [("paths", None), ("threads", "8")]),
    ("fast_reader._engine", "fast_reader/_engine.pyi", "count_files",
     [("paths", None), ("threads", "8"), ("progress", "None")]),
]


@pytest.mark.parametrize("module,stub,function,parameters", MODULES, ids=[m[0] for m in MODULES])
def test_stubs_match_the_module(module, stub, function, parameters):
    tested = subprocess.run([sys.executable, "-m", "mypy.stubtest", module],
                            capture_output=True, text=True, timeout=240)
    assert tested.returncode == 0, tested.stdout + tested.stderr
    # stubtest cannot see the parameters of a pybind11 function, which has no text signature,
    # so they are compared with the signature line that pybind11 writes as its __doc__.
    source = installed_stub(stub).read_text()
    declared = next(node for node in ast.parse(source).body if isinstance(node, ast.FunctionDef))
    defaults = [None] * (len(declared.args.args) - len(declared.args.defaults)) + declared.args.defaults
    in_stub = [(arg.arg, default and ast.get_source_segment(source, default))
               for arg, default in zip(declared.args.args, defaults)]
    assert in_stub == signature_line_parameters(module, function) == parameters


def installed_stub(stub):
    """The installed stub, wherever the module under test was loaded from (a sanitized build)."""
    return pathlib.Path(sysconfig.get_paths()["platlib"]) / stub


def signature_line_parameters(module, function):
    """[(name, default or None)] as the compiled function's signature line, its __doc__, gives them."""
    line = getattr(importlib.import_module(module), function).__doc__.splitlines()[0]
    parameters = line[line.index("(") + 1:line.index(") -> ")].split(", ")
    return [(p.split(":")[0], p.split(" = ")[1] if " = " in p else None) for p in parameters]


@pytest.mark.parametrize("function", ["fast_reader.count_files", "fast_reader.uncompressed_bytes",
                                      "fast_reader.sequence_stats", "fast_reader.distributed.count_files",
                                      "fast_reader.distributed.uncompressed_bytes",
                                      "fast_reader.distributed.sequence_stats"])
def test_the_packages_default_threads_are_the_modules(function):
    module, name = function.rsplit(".", 1)
    threads = inspect.signature(getattr(importlib.import_module(module), name)).parameters["threads"]
    assert ("threads", str(threads.default)) in signature_line_parameters("_fast_reader", "uncompressed_bytes")


def test_the_engines_stub_says_what_the_module_says():
    # The one compiled function with words of its own: _fast_reader's carries its signature alone.
    _, stub, function, _ = MODULES[1]
    declared = next(node for node in ast.parse(installed_stub(stub).read_text()).body
                    if isinstance(node, ast.FunctionDef))
    module_doc = getattr(importlib.import_module(MODULES[1][0]), function).__doc__
    assert ast.get_docstring(declared) == module_doc.split("\n", 1)[1].strip()


CHECKING = "Every CRC and length is checked, always: a file counted in pieces as much as one read whole."


def test_every_text_says_the_same_about_checking():
    stub = ast.parse(installed_stub(MODULES[0][1]).read_text())
    texts = {
        "_fast_reader's stub": ast.get_docstring(next(n for n in stub.body if isinstance(n, ast.FunctionDef))),
        "fast_reader.count_files": fast_reader.count_files.__doc__,
        "fast_reader.uncompressed_bytes": fast_reader.uncompressed_bytes.__doc__,
        "fna-bytes --help": subprocess.run([str(FNA_BYTES), "--help"], check=True, capture_output=True,
                                           text=True).stdout,
    }
    for where, text in texts.items():
        assert CHECKING in " ".join(text.split()), where
        assert "cannot check" not in text, where
