"""Shared fixtures: real genome files and crafted gzip inputs.

Provenance of the real genomes: Debian's package ``kleborate-examples`` ships four complete
Klebsiella pneumoniae assemblies (HS11286, Kp1084, MGH78578, NTUH-K2044) as
``/usr/share/doc/kleborate/examples/data/*.fna.xz``, about 5.5 MB of FASTA each. The fixture
recompresses them with ``gzip -6`` into a temporary folder; no genome file is committed.
Every other input is made by the test that uses it, with Python's gzip and zlib modules.
"""
import pathlib
import subprocess

import pytest

KLEBORATE_DATA = pathlib.Path("/usr/share/doc/kleborate/examples/data")
MIB = 1 << 20


def gzip_dc_bytes(*paths):
    """The reference count: what `gzip -dc FILE... | wc -c` gives."""
    out = subprocess.run(
        f"gzip -dc {' '.join(map(str, paths))} | wc -c", shell=True, check=True,
        stdout=subprocess.PIPE,
    ).stdout
    return int(out)


@pytest.fixture(scope="session")
def genomes(tmp_path_factory):
    """The four real assemblies as .fna.gz files (gzip -6)."""
    sources = sorted(KLEBORATE_DATA.glob("*.fna.xz"))
    assert len(sources) == 4, "install Debian's kleborate-examples (make test does)"
    folder = tmp_path_factory.mktemp("genomes")
    made = []
    for source in sources:
        target = folder / source.name.replace(".fna.xz", ".fna.gz")
        subprocess.run(f"xz -dc {source} | gzip -6 > {target}", shell=True, check=True)
        made.append(target)
    return made
