"""What pieces must not get wrong: damage near a member start, data that only looks like block
starts, memory that grows with the member count, a file replaced after it was sized up, and
files that are not worth splitting at all.

Every input is crafted here (gzip_craft.py) from random DNA, which compresses as genomes do.
"""
import os
import random
import subprocess
import sys
import zlib

import pytest

import _fast_reader
from conftest import FNA_BYTES, MIB, assert_ctrl_c_ends_the_call_promptly, gzip_dc_bytes, kept, needs_isal, plan, random_bytes, recipe_of, under_sanitizer
from gzip_craft import FCOMMENT, FEXTRA, FHCRC, FNAME, header, member, raw_deflate, trailer, with_sparse_literal_blocks

count = _fast_reader.uncompressed_bytes


def dna(seed, size):
    return bytes(random.Random(seed).choices(b"ACGT", k=size))


def distance_before_member(long_member):
    """Member A ends 30 KB before byte 2 MiB; member B's 40 KB extra field covers that byte, and
    its second block refers 25 KB back, 20 KB before B's first byte, into a dictionary the file
    does not have; then a 10 MiB member. Cut into 1 MiB pieces on two workers, one piece starts
    in B's first 32 KiB of output. With `long_member`, B goes on for 8 MB more, so that piece
    begins at one of B's blocks rather than at the member after it."""
    dictionary = dna(1, 32768)
    first, second = dna(2, 5000), dictionary[-20000:] + dna(3, 10000 + (8_000_000 if long_member else 0))
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15, zdict=dictionary)
    b_data = deflate.compress(first) + deflate.flush(zlib.Z_SYNC_FLUSH) + deflate.compress(second) + deflate.flush()
    a_data = dna(4, 7_000_000)
    a_body = raw_deflate(a_data) + trailer(a_data)
    pad = 2 * MIB - 30_000 - len(header(flags=FCOMMENT)) - len(a_body)
    assert 0 <= pad < 200_000
    return (header(flags=FCOMMENT, comment=b"x" * pad) + a_body
            + header(flags=FEXTRA, extra=bytes(40_000)) + b_data + trailer(first + second)
            + member(dna(5, 10 * MIB)))


@pytest.mark.parametrize("long_member", [False, True], ids=["member_after", "long_member"])
def test_a_distance_before_the_member_start_is_seen_in_pieces(long_member):
    path = kept_input(f"distance_too_far_{long_member}.gz", lambda: distance_before_member(long_member))
    whole = count([str(path)], threads=1)
    assert count([str(path)], threads=2) == whole
    out = subprocess.run([FNA_BYTES, "-j", "2", path], capture_output=True, text=True)
    assert (out.returncode, out.stdout) == (1, f"{whole}\n")
    assert out.stderr == f"fna-bytes: {path}: corrupt data: invalid distance too far back\n"


def kept_input(name, make):
    """A file of make()'s bytes, made once for this module's code (see conftest.kept)."""
    folder = kept(f"{name}\n{recipe_of(make)}", lambda partial: (partial / name).write_bytes(make()))
    return folder / name


def gzip_of_gzip(data):
    """gzip -6 of a .gz file: stored blocks full of real block headers and member headers."""
    return subprocess.run(["gzip", "-6"], input=member(data), check=True, stdout=subprocess.PIPE).stdout


# Files of stored blocks are worth pieces: see test_stored_blocks.py.
NOT_WORTH_PIECES = {
    "random_bytes": lambda: random_bytes(random.Random(6), 8 * MIB),
    "zlib_stream": lambda: zlib.compress(dna(7, 20 * MIB)),
}


@needs_isal
@pytest.mark.parametrize("name", NOT_WORTH_PIECES)
def test_files_that_do_not_pay_for_pieces_are_read_whole(driver, name):
    path = kept_input(name, NOT_WORTH_PIECES[name])
    assert path.stat().st_size > 3 * MIB
    assert plan(driver, path) == ["whole"]
    assert count([str(path)], threads=4) == count([str(path)], threads=1)


@needs_isal
def test_false_block_starts_inside_stored_blocks_are_not_counted_again(tmp_path, driver):
    # Pieces are planned from the compressible start; further on, every candidate is a block
    # header inside stored data, which the piece before must go through once, not once per
    # false start.
    path = kept_input("then_gzip_of_gzip.gz", lambda: member(dna(10, 2 * MIB)) + gzip_of_gzip(dna(11, 40 * MIB)))
    expected = gzip_dc_bytes(path)
    assert count([str(path)], threads=4) == count([str(path)], threads=0) == expected
    words = plan(driver, path)
    assert words[0] == "pieces" and words[5:] == [str(expected), "whole"]
    assert int(words[3]) < 2 * expected  # told of every byte made, the pieces that were of no use included


BYTES_READ = """
import sys, _fast_reader
def bytes_read():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])
before = bytes_read()
total = _fast_reader.uncompressed_bytes([sys.argv[1]], int(sys.argv[2]))
print(total, bytes_read() - before)
"""


def count_and_bytes_read(path, threads):
    out = subprocess.run([sys.executable, "-c", BYTES_READ, str(path), str(threads)], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    return int(out[0]), int(out[1])


def fake_headers_in_a_comment(data):
    """A member of `data`, then one whose 16 MiB comment is made of what look like member headers
    every KiB, each with a name that no NUL ends: every one must be parsed to know it is none."""
    fake = bytes([0x1F, 0x8B, 8, FNAME | FHCRC, 1, 1, 1, 1, 2, 3]) + b"N" * 1014  # no NUL in it
    return member(data) + header(flags=FCOMMENT, comment=fake * (16 * 1024)) + raw_deflate(data) + trailer(data)


# What the whole read stops at, and what it reads once however long it is: pieces must not
# search the 32 GiB of zeros after the gzip data for their starts, and must not parse every
# fake header in full.
READ_ONCE = {
    "genome_then_zeros": (lambda path: (path.write_bytes(member(dna(14, 6 * MIB))), os.truncate(path, 32 << 30)),
                          6 * MIB),
    "fake_headers_in_a_comment": (lambda path: path.write_bytes(fake_headers_in_a_comment(dna(15, 2 * MIB))),
                                  4 * MIB),
}


@needs_isal
@pytest.mark.parametrize("name", READ_ONCE)
def test_the_search_for_piece_starts_reads_little_more_than_the_whole_read(tmp_path, name):
    path = tmp_path / f"{name}.gz"
    make, expected = READ_ONCE[name]
    make(path)
    whole, read_whole = count_and_bytes_read(path, 1)
    split, read_split = count_and_bytes_read(path, 8)
    assert whole == split == expected
    # The pieces begun before they are known to be of no use may each read a buffer of their
    # own; how many begin depends on how the workers are scheduled while the first is read, so
    # the bound leaves room for that (reading every piece's search was hundreds of MB).
    assert read_split < 2 * read_whole + 64 * MIB


def many_small_members(path, members):
    one = member(b"ACGT" * 500)
    with open(path, "wb") as out:
        for _ in range(members // 100_000):
            out.write(one * 100_000)


PEAK_RSS = """
import resource, sys, _fast_reader
_fast_reader.uncompressed_bytes([sys.argv[1]], int(sys.argv[2]))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


@needs_isal
@pytest.mark.skipif(under_sanitizer(), reason="a sanitizer changes how memory is used")
def test_memory_in_pieces_does_not_grow_with_the_member_count(tmp_path):
    path = tmp_path / "many_members.gz"
    many_small_members(path, 3_000_000)

    def peak_kib(threads):
        out = subprocess.run([sys.executable, "-c", PEAK_RSS, str(path), str(threads)], check=True,
                             stdout=subprocess.PIPE, text=True)
        return int(out.stdout)

    # Four workers hold four workspaces of about 1.7 MiB each, whatever the file holds.
    assert peak_kib(4) < peak_kib(1) + 4 * 4 * 1024 + 8 * 1024
    assert count([str(path)], threads=4) == 3_000_000 * 2000


@needs_isal
def test_a_piece_never_blocks_on_a_fifo_put_in_place_of_the_file(tmp_path, driver):
    path = tmp_path / "replaced.gz"
    path.write_bytes(member(dna(12, 20 * MIB)))
    # The pieces do not open the FIFO; the whole read it falls back to waits for its writer, and
    # is cancelled there.
    words = plan(driver, path, 4, "fifo")
    assert words[0] == "pieces" and words[-1] == "cancelled"
    assert os.path.exists(path)


@needs_isal
@pytest.mark.timeout(60)
def test_ctrl_c_ends_a_piece_whose_input_makes_no_output(tmp_path):
    # On two workers the file is cut into pieces (its start compresses), and the first piece
    # reads 8 MiB of blocks that fill no chunk and that ISA-L takes a microsecond each for:
    # only the piece's own looking up before each read can see the cancel. A whole read (one
    # worker) looks up before each read too.
    path = tmp_path / "empty_blocks_in_a_piece.gz"
    path.write_bytes(with_sparse_literal_blocks(dna(13, MIB), 128, 4 * (64 * 1024 // 5)))
    assert_ctrl_c_ends_the_call_promptly([path], 2, timeout=40)
