"""The module's face: its attributes and texts, and its refusal of other interpreters."""
import glob
import os
import subprocess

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


def other_interpreters():
    found = []
    for minor in ("3.10", "3.11"):
        found += sorted(glob.glob(os.path.expanduser(f"~/.pyenv/versions/{minor}*/bin/python{minor}")))[:1]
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
    assert out == ("Python version mismatch: module was compiled for Python 3.9, but the "
                   f"interpreter version is incompatible: {version}.")
