"""Real gzip files from other projects' test suites count as zlib's reading counts them.

The files (BGZF, concatenated members, damaged and truncated streams, trailing bytes, files
that only look like gzip) are read in place from the folder FAST_READER_GZIP_CORPUS names, by
default ../shared/gzip-corpus beside the project, whose SOURCES.tsv names each one's project and
path; the tests are skipped without it, saying where they looked. Each larger file is also
repeated into a file big enough to be cut into pieces.
"""
import os
import pathlib
import subprocess

import pytest

import _fast_reader
from conftest import MIB, REPO

CORPUS = pathlib.Path(os.environ.get("FAST_READER_GZIP_CORPUS") or REPO.parent / "shared" / "gzip-corpus")
pytestmark = pytest.mark.skipif(
    not (CORPUS / "SOURCES.tsv").exists(),
    reason=f"no gzip corpus at {CORPUS} (no SOURCES.tsv there); set FAST_READER_GZIP_CORPUS to its folder")


def corpus_files():
    rows = (line.split("\t") for line in (CORPUS / "SOURCES.tsv").read_text().splitlines()
            if line and not line.startswith("#"))
    return [CORPUS / row[0] / row[3] for row in rows]


def zlib_counts(driver, paths):
    """zlib's reading of every file, as the differential driver reports it."""
    out = subprocess.run([str(driver("differential_count"))], input="".join(f"{p}\n" for p in paths),
                         capture_output=True, text=True, check=True, timeout=600).stdout
    return [int(line.split()[0]) for line in out.splitlines()]


@pytest.mark.timeout(600)
def test_every_corpus_file_counts_as_zlib_reads_it(driver):
    files = corpus_files()
    expected = zlib_counts(driver, files)
    counted = [_fast_reader.uncompressed_bytes([str(f)], threads=4) for f in files]
    assert [(str(f), n) for f, n, e in zip(files, counted, expected) if n != e] == []


@pytest.mark.timeout(600)
def test_corpus_files_repeated_into_pieces_count_as_zlib_reads_them(driver, tmp_path):
    repeated = []
    for i, source in enumerate(f for f in corpus_files() if f.stat().st_size >= 100_000):
        data = source.read_bytes()
        path = tmp_path / f"{i}-{source.name}"
        path.write_bytes(data * (4 * MIB // len(data) + 1))
        repeated.append(path)
    expected = zlib_counts(driver, repeated)
    for threads in (4, 0):
        counted = [_fast_reader.uncompressed_bytes([str(p)], threads=threads) for p in repeated]
        assert [(p.name, n) for p, n, e in zip(repeated, counted, expected) if n != e] == []
