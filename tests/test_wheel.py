"""A wheel of dist/ stands alone: run by `make test-wheels` in a fresh venv it was installed into.

The wheels link ISA-L and the C++ library in, so that they run on systems without either (or
with an older libstdc++); the loader is asked (LD_DEBUG) which libraries the module and the
command really load. The rest of the suite runs in the same venv, so the module's and the
command's own tests run against the wheel as well.
"""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import _fast_reader
from conftest import gzip_dc_bytes

pytestmark = pytest.mark.skipif(
    "FAST_READER_WHEEL" not in os.environ, reason="make test-wheels runs this against each wheel in dist/")

FNA_BYTES = pathlib.Path(sys.executable).parent / "fna-bytes"
LOADS_MODULE = [sys.executable, "-c", "import _fast_reader"]
LOADS_PACKAGE_MODULE = [sys.executable, "-c", "import fast_reader._engine"]
LOADS_COMMAND = [str(FNA_BYTES), "--version"]


def libraries_loaded_by(command):
    """The file names of the shared libraries the dynamic loader initialised while running command."""
    run = subprocess.run(command, env={**os.environ, "LD_DEBUG": "libs"}, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    return {pathlib.Path(line.split("calling init:")[1].strip()).name
            for line in run.stderr.splitlines() if "calling init:" in line}


@pytest.mark.parametrize("command", [LOADS_MODULE, LOADS_PACKAGE_MODULE, LOADS_COMMAND],
                         ids=["module", "package_module", "command"])
def test_neither_isal_nor_a_cpp_library_is_loaded(command):
    loaded = libraries_loaded_by(command)
    assert "libz.so.1" in loaded  # the loader's words were read: zlib stays the system's
    assert not [name for name in loaded if re.match(r"lib(isal|stdc\+\+|c\+\+)\b", name)]


def test_the_command_names_the_isal_built_in():
    version = subprocess.run([FNA_BYTES, "--version"], capture_output=True, text=True, timeout=60)
    assert "inflate library: ISA-L 2.30.0" in version.stdout


def test_the_wheel_counts_what_gzip_counts(genomes):
    expected = gzip_dc_bytes(*genomes)
    assert _fast_reader.uncompressed_bytes(genomes) == expected
    command = subprocess.run([FNA_BYTES, *genomes], capture_output=True, text=True, timeout=120)
    assert command.stdout == f"{expected}\n"
