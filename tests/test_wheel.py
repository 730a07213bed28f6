"""The wheel of dist/ stands alone: run by `make test-wheel` in a fresh venv it was installed into.

The loader is asked (LD_DEBUG) which ISA-L the module and the command really load; it must be
the copy that auditwheel put inside the wheel, not the system's. The rest of the suite runs in
the same venv, so the module's and the command's own tests run against the wheel as well.
"""
import os
import pathlib
import subprocess
import sys

import pytest

import _fast_reader
from conftest import gzip_dc_bytes

pytestmark = pytest.mark.skipif(
    "FAST_READER_WHEEL" not in os.environ, reason="make test-wheel runs this against the wheel in dist/")

FNA_BYTES = pathlib.Path(sys.executable).parent / "fna-bytes"
# Where auditwheel puts the libraries it copies in, beside the module in site-packages.
WHEEL_LIBRARIES = pathlib.Path(_fast_reader.__file__).resolve().parent / "fast_reader.libs"
LOADS_MODULE = [sys.executable, "-c", "import _fast_reader"]
LOADS_PACKAGE_MODULE = [sys.executable, "-c", "import fast_reader._engine"]
LOADS_COMMAND = [str(FNA_BYTES), "--version"]


def isal_loaded_by(command):
    """The ISA-L libraries the dynamic loader initialised while running command, resolved."""
    run = subprocess.run(command, env={**os.environ, "LD_DEBUG": "libs"}, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    return {pathlib.Path(line.split("calling init:")[1].strip()).resolve()
            for line in run.stderr.splitlines() if "calling init:" in line and "libisal" in line}


@pytest.mark.parametrize("command", [LOADS_MODULE, LOADS_PACKAGE_MODULE, LOADS_COMMAND],
                         ids=["module", "package_module", "command"])
def test_isal_is_loaded_from_inside_the_wheel(command):
    (library,) = isal_loaded_by(command)
    assert library.parent == WHEEL_LIBRARIES  # and so not the system's, in /usr/lib


def test_the_command_names_isal():
    version = subprocess.run([FNA_BYTES, "--version"], capture_output=True, text=True, timeout=60)
    assert "inflate library: ISA-L " in version.stdout


def test_the_wheel_counts_what_gzip_counts(genomes):
    expected = gzip_dc_bytes(*genomes)
    assert _fast_reader.uncompressed_bytes(genomes) == expected
    command = subprocess.run([FNA_BYTES, *genomes], capture_output=True, text=True, timeout=120)
    assert command.stdout == f"{expected}\n"
