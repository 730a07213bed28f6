"""Large files counted in pieces on several workers: the totals stay exact.

Fixtures: the four real genomes of conftest.py, concatenated (about 22 MB of FASTA),
compressed by gzip at levels 1, 6 and 9, by pigz, by bgzip (many small members), as four
separate members, and by Python's zlib as a stream of fixed-Huffman blocks only and one of
stored blocks only. Each is large enough to be cut into pieces when counted with threads=4.
"""
import random
import subprocess
import zlib

import pytest

import _fast_reader
from conftest import gzip_dc_bytes, make_streams, random_bytes

count = _fast_reader.uncompressed_bytes


def zlib_stream(data, **options):
    compressor = zlib.compressobj(wbits=31, **options)
    return compressor.compress(data) + compressor.flush()


MAKERS = {
    "gzip_1": "gzip -1 -c {src}",
    "gzip_6": "gzip -6 -c {src}",
    "gzip_9": "gzip -9 -c {src}",
    "pigz": "pigz -6 -c {src}",
    "bgzip": "bgzip -c {src}",
    "four_members": "split -n 4 --filter='gzip -6' {src}",
    "fixed_blocks_only": lambda data: zlib_stream(data, strategy=zlib.Z_FIXED),
    "stored_blocks_only": lambda data: zlib_stream(data, level=0),
}


@pytest.fixture(scope="module")
def streams(fasta):
    return make_streams(MAKERS, fasta)


@pytest.mark.parametrize("name", MAKERS)
def test_every_kind_of_stream_counts_exactly(streams, fasta, name):
    path = streams[name]
    assert path.stat().st_size > 3 << 20  # large enough to be cut into pieces
    expected = fasta.stat().st_size
    assert gzip_dc_bytes(path) == expected
    assert count([str(path)], threads=4) == expected
    assert count([str(path), str(path)], threads=0) == 2 * expected


def damaged(data, how):
    data = bytearray(data)
    middle = len(data) // 2
    if how == "truncated":
        return bytes(data[: middle])
    if how == "overwritten_run":
        # Random bytes, unlike a few flipped bits, break the decoding itself, not just the CRC.
        data[middle : middle + 4000] = random_bytes(random.Random(7), 4000)
        return bytes(data)
    if how == "garbage_appended":
        return bytes(data) + b"not a gzip member"
    raise ValueError(how)


@pytest.mark.parametrize("how", ["truncated", "overwritten_run", "garbage_appended"])
def test_damaged_large_files_count_as_they_would_whole(streams, tmp_path, how):
    path = tmp_path / f"{how}.gz"
    path.write_bytes(damaged(streams["gzip_6"].read_bytes(), how))
    whole = count([str(path)], threads=1)  # one worker never splits
    assert count([str(path)], threads=4) == whole


@pytest.mark.same_in_every_build
@pytest.mark.timeout(300)
@pytest.mark.parametrize("name", ["gzip_1", "gzip_6", "gzip_9", "pigz"])
def test_proven_piece_ends_are_true_block_boundaries(streams, driver, name):
    result = subprocess.run([str(driver("block_boundaries")), str(streams[name]), "20261220", "800"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
