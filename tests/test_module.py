"""The module's face: its attributes and texts, and its refusal of other interpreters."""
import glob
import importlib
import os
import re
import subprocess
import sys

import pytest

import _fast_reader


def test_description_names_the_language_standard():
    assert _fast_reader.__doc__ == "Blazing\u2011fast *.fna.gz byte counter (C++17)"
    assert "\u2011".encode() == b"\xe2\x80\x91"


def test_only_two_attributes_of_its_own():
    own = {name for name in vars(_fast_reader) if name not in
           {"__name__", "__loader__", "__package__", "__spec__", "__file__"}}
    assert own == {"__doc__", "uncompressed_bytes"}


def test_function_face():
    function = _fast_reader.uncompressed_bytes
    assert function.__doc__ == (
        "uncompressed_bytes(paths: list[os.PathLike], threads: int = 8) -> int\n")
    assert function.__module__ == "_fast_reader"
    assert function.__name__ == "uncompressed_bytes"


# The module is built for the interpreter that runs the suite, and checks for its version.
BUILT_FOR = "%d.%d" % sys.version_info[:2]


def other_interpreters():
    found = []
    for minor in sorted({"3.8", "3.9", "3.10", "3.11", "3.12", "3.13"} - {BUILT_FOR}):
        found += sorted(glob.glob(os.path.expanduser(f"~/.pyenv/versions/{minor}.*/bin/python{minor}")))[:1]
    return found


LOAD = """
import importlib.machinery, importlib.util, sys
loader = importlib.machinery.ExtensionFileLoader("_fast_reader", sys.argv[1])
spec = importlib.util.spec_from_file_location("_fast_reader", sys.argv[1], loader=loader)
try:
    importlib.util.module_from_spec(spec)
except ImportError as error:
    print(error)
"""


@pytest.mark.parametrize("python", other_interpreters())
def test_other_interpreters_refuse_the_module(python):
    version = subprocess.run([python, "-c", "import sys; print(sys.version)"],
                             check=True, capture_output=True, text=True).stdout.strip()
    out = subprocess.run([python, "-c", LOAD, _fast_reader.__file__],
                         check=True, capture_output=True, text=True).stdout.strip()
    mismatch = (f"Python version mismatch: module was compiled for Python {BUILT_FOR}, but the "
                f"interpreter version is incompatible: {version}.")
    # The loader may refuse the module sooner, before its check can run, missing a function of
    # the C API that the module calls: an older interpreter a newer one (3.8 lacks
    # PyFrame_GetBack), 3.13 a private one that pybind11 calls before 3.13
    # (_PyThreadState_UncheckedGet).
    assert out == mismatch or re.search(r": undefined symbol: _?Py", out), out


@pytest.mark.parametrize("module", ["_fast_reader", "fast_reader._engine"])
def test_only_the_import_entry_is_exported(module):
    # The engine, ISA-L and a C++ library linked in stay inside, where no other library of the
    # process can clash with them.
    path = importlib.import_module(module).__file__
    listed = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True,
                            text=True).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == [f"PyInit_{module.rpartition('.')[2]}"]
