"""Stored blocks, which are stepped over by their headers instead of inflated, and files of
stored data, which are cut into pieces at stored blocks: each file counts and reports as zlib's
reading of it does (the differential_count driver), at threads 1, 2 and 0.

Every input is crafted here (gzip_craft.py) from random bytes, which can only be stored, and
random DNA, which compresses; each is large enough to be cut into pieces on two workers.
"""
import functools
import random
import subprocess

import pytest

import _fast_reader
from conftest import FNA_BYTES, MIB, needs_isal, plan, random_bytes
from gzip_craft import STORED_MAX, deflated, member, member_of_blocks, stored_blocks


def noise(seed, size):
    return random_bytes(random.Random(seed), size)


def dna(seed, size):
    return bytes(random.Random(seed).choices(b"ACGT", k=size))


# Runs of stored data around the most a block holds, around the 32 KiB a later block may refer
# back to, none at all, and long.
RUN_LENGTHS = [0, 1, 100, 32_767, 32_768, 32_769, *range(STORED_MAX - 5, STORED_MAX + 6),
               2 * STORED_MAX, 2 * STORED_MAX + 1, 3 * MIB]


def runs_between_compressed_blocks():
    """DNA, then each run of RUN_LENGTHS (and runs of one-byte and three-byte blocks) followed by
    compressed blocks that copy bytes from as far back as they may: from inside the run, or from
    before it when it is short."""
    parts = [(deflated(dna(1, 200_000)), dna(1, 200_000))]
    runs = [(noise(10 + i, length), STORED_MAX) for i, length in enumerate(RUN_LENGTHS)]
    runs += [(noise(1, 40_000), 1), (noise(2, 50_000), 3)]
    for run, block_size in runs:
        parts.append((stored_blocks(run, block_size), run))
        output = b"".join(data for _, data in parts)
        copied = output[-32_000:-29_000] + dna(len(parts), 20_000)
        parts.append((deflated(copied, history=output), copied))
    return member_of_blocks(parts)


def compressed_blocks_copying_from_stored_runs():
    """Runs of short stored blocks, each followed by compressed blocks that copy from all along
    it, over and over: wherever a piece is cut, its last 32 KiB hold stored bytes, which the next
    piece refers back to."""
    parts = []
    for i in range(150):
        run = noise(100 + i, 40_000)
        parts.append((stored_blocks(run, 10_000), run))
        copied = b"".join(run[at:at + 300] for at in range(8_000, 40_000, 1_000)) + dna(200 + i, 20_000)
        parts.append((deflated(copied, history=run), copied))
    return member_of_blocks(parts)


def long_stored_block_then_short_ones():
    """A stored block longer than the history, then more short ones than are held back at once,
    then compressed blocks that copy from all of them, over and over: only the history's last
    32 KiB may be kept of them, in a buffer not much longer."""
    parts = [(deflated(dna(300, 100_000)), dna(300, 100_000))]
    for i in range(80):
        long_block = noise(400 + i, 40_000)
        short_blocks = [noise(500 + 20 * i + k, 50 + 7 * k) for k in range(8 + i % 5)]
        parts.append((stored_blocks(long_block) + b"".join(map(stored_blocks, short_blocks)),
                      long_block + b"".join(short_blocks)))
        output = b"".join(data for _, data in parts)
        copied = output[-32_000:-31_000] + output[-400:] + dna(600 + i, 20_000)
        parts.append((deflated(copied, history=output), copied))
    return member_of_blocks(parts)


@functools.lru_cache(maxsize=None)
def stored_member():
    """4 MiB of random bytes in full stored blocks."""
    data = noise(3, 4 * MIB)
    return member_of_blocks([(stored_blocks(data), data)])


def stored_header_at(block):
    """Where the header of a stored_member() block begins."""
    return 10 + block * (5 + STORED_MAX)


def with_wrong_nlen(stream, block):
    stream = bytearray(stream)
    stream[stored_header_at(block) + 3] ^= 0x10
    return bytes(stream)


def empty_blocks_between():
    data = noise(4, 4 * MIB)
    blocks = b"".join(stored_blocks(b"") + stored_blocks(data[at:at + 50_000]) for at in range(0, len(data), 50_000))
    return member_of_blocks([(blocks, data)])


def gzip_of_gzip():
    """gzip -6 of a .gz file: stored blocks and compressed ones, and member headers in the data."""
    return subprocess.run(["gzip", "-6"], input=member(dna(5, 12 * MIB)), check=True, stdout=subprocess.PIPE).stdout


def wrong_crc(stream):
    stream = bytearray(stream)
    stream[-8] ^= 0xFF
    return bytes(stream)


# name: (maker, zlib's status)
CASES = {
    "runs_between_compressed_blocks": (runs_between_compressed_blocks, "whole"),
    "compressed_blocks_copying_from_stored_runs": (compressed_blocks_copying_from_stored_runs, "whole"),
    "long_stored_block_then_short_ones": (long_stored_block_then_short_ones, "whole"),
    "stored_only": (stored_member, "whole"),
    "empty_blocks_between": (empty_blocks_between, "whole"),
    "gzip_of_gzip": (gzip_of_gzip, "whole"),
    "wrong_nlen": (lambda: with_wrong_nlen(stored_member(), 40), "corrupt"),
    "wrong_nlen_in_the_first_block": (lambda: with_wrong_nlen(stored_member(), 0), "corrupt"),
    "cut_in_a_stored_block": (lambda: stored_member()[:stored_header_at(40) + 30_000], "truncated"),
    "cut_in_a_stored_header": (lambda: stored_member()[:stored_header_at(40) + 3], "truncated"),
    "wrong_crc": (lambda: wrong_crc(stored_member()), "corrupt"),
}


@pytest.fixture(scope="module")
def files(tmp_path_factory, driver):
    """name: (path, zlib's bytes, status and message)."""
    folder = tmp_path_factory.mktemp("stored")
    paths = {}
    for name, (make, _) in CASES.items():
        paths[name] = folder / f"{name}.gz"
        paths[name].write_bytes(make())
    out = subprocess.run([str(driver("differential_count")), *map(str, paths.values())], check=True,
                         stdout=subprocess.PIPE, text=True, timeout=300).stdout
    readings = {}
    for name, line in zip(paths, out.splitlines()):
        zlib_bytes, zlib_status, _, _, messages = line.split(" ", 4)
        readings[name] = (paths[name], int(zlib_bytes), zlib_status, messages.split(" | ")[0].strip())
    return readings


@pytest.mark.timeout(300)
@pytest.mark.parametrize("name", CASES)
def test_counts_and_reports_as_zlib_reads_it(files, name):
    path, zlib_bytes, zlib_status, zlib_message = files[name]
    assert zlib_status == CASES[name][1]
    for threads in (1, 2, 0):
        assert (threads, _fast_reader.uncompressed_bytes([str(path)], threads)) == (threads, zlib_bytes)
        out = subprocess.run([FNA_BYTES, "--format=tsv", "-j", str(threads), path], capture_output=True, text=True)
        row = out.stdout.splitlines()[1].split("\t")
        assert (threads, row) == (threads, [str(path), str(zlib_bytes), zlib_status, zlib_message])
    # A pipe is not read again by zlib when the first reading meets damage, so its outcome is
    # that reading's own: a history or a CRC gone wrong shows here. Damaged data ends by the
    # rules of that reading, in its own words.
    out = subprocess.run([FNA_BYTES, "--format=tsv", "-"], input=path.read_bytes(), capture_output=True)
    _, piped_bytes, piped_status, _ = out.stdout.decode().splitlines()[1].split("\t")
    assert piped_status == zlib_status
    if zlib_status == "whole":
        assert int(piped_bytes) == zlib_bytes


@needs_isal
@pytest.mark.parametrize("name", [name for name, (_, status) in CASES.items() if status == "whole"])
def test_stored_data_is_counted_in_pieces(files, driver, name):
    path, zlib_bytes, _, _ = files[name]
    words = plan(driver, path, 2)
    assert words[0] == "pieces" and words[5:] == [str(zlib_bytes), "whole"]
    assert int(words[3]) < 2 * zlib_bytes  # the pieces' counts were used, not a whole read after them
