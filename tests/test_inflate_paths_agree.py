"""The ISA-L count equals the zlib count, file by file, for crafted and for randomly damaged files.

Both paths run in one C++ driver (tests/drivers/differential_count.cpp, built by `make drivers`),
which prints for every file: zlib's count and status, then ISA-L's. The crafted cases are made
here with Python's gzip and zlib modules; the random ones are seeded mutations of gzip members
made from slices of the real genomes of the `genomes` fixture (see conftest.py).
"""
import functools
import gzip
import os
import random
import subprocess
import zlib

import pytest

import _fast_reader

from conftest import MIB, gzip_dc_bytes, random_bytes
from gzip_craft import FCOMMENT, FEXTRA, FHCRC, FNAME, header, member, trailer, with_empty_fixed_blocks, with_header

@pytest.fixture(scope="module")
def compare(driver):
    """compare(paths): [(zlib_bytes, zlib_status, isal_bytes, isal_status, messages)] for the
    files, in order."""
    return lambda paths: differences(driver("differential_count"), paths)


def differences(differential_count, paths):
    out = subprocess.run([str(differential_count)], input="\n".join(map(str, paths)) + "\n", check=True,
                         stdout=subprocess.PIPE, text=True, timeout=600).stdout
    rows = []
    for line in out.splitlines():
        zlib_bytes, zlib_status, isal_bytes, isal_status, messages = line.split(" ", 4)
        rows.append((int(zlib_bytes), zlib_status, int(isal_bytes), isal_status, messages))
    assert len(rows) == len(paths)
    return rows


ALL_FIELDS = dict(flags=FEXTRA | FNAME | FCOMMENT | FHCRC, extra=bytes(range(256)) + b"x" * 44,
                  name=b"genome.fna", comment=b"assembled, then gzipped")


def with_byte(stream, index, value):
    stream = bytearray(stream)
    stream[index] = value
    return bytes(stream)


def flip_bit(stream, bit):
    stream = bytearray(stream)
    stream[bit // 8] ^= 1 << bit % 8
    return bytes(stream)


# The inputs are made when the tests that need them run, once each, not when the suite is
# collected: every collection would pay for them.
@functools.lru_cache(maxsize=None)
def sequence():
    """Sequence-like text that crosses chunk boundaries: 2.5 MiB, varied enough to need real blocks."""
    return bytes(random.Random(4).choices(b"ACGT", k=5 * MIB // 2))


def small():
    return sequence()[:5000]


def one_mib():
    return sequence()[:MIB]


@functools.lru_cache(maxsize=None)
def sequence_member():
    return member(sequence())


@functools.lru_cache(maxsize=None)
def one_mib_member():
    return member(one_mib())

# (name, a maker of the contents or None for no file, zlib's status)
CASES = [
    ("zero_length", lambda: b"", "not_gzip"),
    ("one_member", lambda: sequence_member(), "whole"),
    ("several_members", lambda: sequence_member() + member(small()) + one_mib_member(), "whole"),
    ("empty_member", lambda: member(b""), "whole"),
    ("empty_member_between", lambda: member(small()) + member(b"") + member(small()), "whole"),
    # An empty member as compressors write it is read without starting inflate; the others are not.
    ("empty_members", lambda: member(b"") * 1000 + member(small()), "whole"),
    ("empty_member_padding_set", lambda: header() + b"\x03\xfc" + trailer(b""), "whole"),
    ("empty_stored_block", lambda: header() + b"\x01\x00\x00\xff\xff" + trailer(b""), "whole"),
    ("empty_member_wrong_crc", lambda: flip_bit(member(b""), 8 * 12) + member(small()), "corrupt"),
    ("empty_member_wrong_length", lambda: flip_bit(member(b""), 8 * 16) + member(small()), "corrupt"),
    ("empty_member_cut_in_trailer", lambda: member(small()) + member(b"")[:-5], "truncated"),
    ("all_header_fields", lambda: with_header(sequence(), **ALL_FIELDS), "whole"),
    ("stored_blocks", lambda: member(sequence(), level=0), "whole"),
    ("plain_text", lambda: sequence()[:300_000], "not_gzip"),
    ("one_byte_1f", lambda: b"\x1f", "not_gzip"),
    ("one_byte_other", lambda: b"A", "not_gzip"),
    ("starts_with_1f_only", lambda: b"\x1f\x00" + small(), "not_gzip"),
    ("zlib_format", lambda: zlib.compress(sequence()), "not_gzip"),
    ("trailing_text", lambda: sequence_member() + b"not gzip at all\n", "whole"),
    ("trailing_1f", lambda: member(small()) + b"\x1f", "whole"),
    ("trailing_zeros", lambda: member(small()) + bytes(4096), "whole"),
    ("trailing_magic_only", lambda: member(small()) + b"\x1f\x8b", "truncated"),
    ("damaged_second_header", lambda: sequence_member() + b"\x1f\x8b\x09\x00" + bytes(20), "corrupt"),
    ("damaged_header_after_one_mib", lambda: one_mib_member() + b"\x1f\x8b\x08\xe0" + bytes(20), "corrupt"),
    ("truncated_in_header", lambda: member(small())[:7], "truncated"),
    ("truncated_in_data", lambda: sequence_member()[: len(sequence_member()) // 2], "truncated"),
    ("truncated_in_trailer", lambda: sequence_member()[:-3], "truncated"),
    ("truncated_second_member", lambda: sequence_member() + member(small())[:40], "truncated"),
    ("invalid_block_type", lambda: b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00", "corrupt"),
    ("corrupt_data", lambda: with_byte(sequence_member(), len(sequence_member()) // 2, 0xFF), "corrupt"),
    ("wrong_crc", lambda: flip_bit(sequence_member(), 8 * (len(sequence_member()) - 8)), "corrupt"),
    ("wrong_length", lambda: flip_bit(sequence_member(), 8 * (len(sequence_member()) - 4)), "corrupt"),
    # The data ends exactly where a 1 MiB read ends: the trailer is checked in that read.
    ("wrong_crc_at_one_mib", lambda: flip_bit(one_mib_member(), 8 * (len(one_mib_member()) - 8)), "corrupt"),
    ("wrong_header_crc", lambda: with_header(small(), **ALL_FIELDS, header_crc=0), "corrupt"),
    ("reserved_flag_bit", lambda: with_byte(member(small()), 3, 0x20), "corrupt"),
    ("unknown_method", lambda: with_byte(member(small()), 2, 7), "corrupt"),
    # ISA-L is spared runs of empty fixed-code blocks: they are stepped over, ending at every
    # bit of a byte, at a member's start, between data, and when damaged.
    *((f"empty_fixed_blocks_{blocks}", lambda blocks=blocks: with_empty_fixed_blocks(small(), blocks), "whole")
      for blocks in range(1, 9)),
    ("empty_fixed_blocks_first", lambda: with_empty_fixed_blocks(b"", 100_001), "whole"),
    ("empty_fixed_blocks_after_a_span", lambda: with_empty_fixed_blocks(sequence()[:256 * 1024], 1_000_003), "whole"),
    ("empty_fixed_blocks_between_data", lambda: with_empty_fixed_blocks(small(), 400_000, after=one_mib()), "whole"),
    ("empty_fixed_blocks_cut", lambda: with_empty_fixed_blocks(small(), 400_000)[:200_000], "truncated"),
    ("empty_fixed_blocks_cut_in_the_last", lambda: with_empty_fixed_blocks(small(), 400_001)[:-9], "truncated"),
    ("empty_fixed_blocks_then_bad_block", lambda: with_byte(with_empty_fixed_blocks(small(), 400_000), 150_000, 0x07),
     "corrupt"),
    ("empty_fixed_blocks_wrong_crc", lambda: flip_bit(with_empty_fixed_blocks(one_mib(), 400_000), -8 * 8), "corrupt"),
    ("missing", None, "cannot_open"),
]


@pytest.fixture(scope="module")
def crafted(tmp_path_factory):
    folder = tmp_path_factory.mktemp("crafted")
    paths = {}
    for name, contents, _ in CASES:
        paths[name] = folder / name
        if contents is not None:
            paths[name].write_bytes(contents())
    paths["directory"] = folder
    return paths


@pytest.mark.same_in_every_build
def test_crafted_cases_agree(crafted, compare):
    expected = {**{name: status for name, _, status in CASES}, "directory": "read_error"}
    names = list(expected)
    rows = compare([crafted[name] for name in names])
    for name, (zlib_bytes, zlib_status, isal_bytes, isal_status, messages) in zip(names, rows):
        assert (name, zlib_status) == (name, expected[name])
        assert (name, isal_bytes, isal_status) == (name, zlib_bytes, zlib_status), messages
        if zlib_status != "whole":
            zlib_message, isal_message = messages.split(" | ")
            assert zlib_message.strip() and isal_message.strip()


@pytest.mark.same_in_every_build
@pytest.mark.parametrize("name", ["one_member", "several_members", "empty_member_between",
                                  "all_header_fields", "stored_blocks"])
def test_valid_gzip_counts_as_gzip_does(crafted, compare, name):
    assert compare([crafted[name]])[0][2] == gzip_dc_bytes(crafted[name])


@pytest.mark.timeout(60)
def test_damaged_pipes(tmp_path, compare):
    # A pipe cannot be read a second time, so the ISA-L path counts it by its own rules: a
    # cut stream counts what was decoded (ISA-L can stop a few bytes before zlib at the very
    # end), and a corrupt one the 1 MiB chunks before the damage.
    cases = {"cut": sequence_member()[:-3], "corrupt": with_byte(sequence_member(), 5000, 0xFF)}
    for name, contents in cases.items():
        (tmp_path / name).write_bytes(contents)
        os.mkfifo(tmp_path / f"{name}.fifo")
    zlib_counts = [row[0] for row in compare([tmp_path / name for name in cases])]

    for name, zlib_count in zip(cases, zlib_counts):
        # The call keeps the interpreter lock, so the writer is another process.
        writer = subprocess.Popen(f"cat {name} > {name}.fifo", shell=True, cwd=tmp_path,
                                  stderr=subprocess.DEVNULL)
        isal_count = _fast_reader.uncompressed_bytes([str(tmp_path / f"{name}.fifo")])
        writer.wait(timeout=20)
        assert zlib_count - 8 <= isal_count <= zlib_count, name


# --- seeded random damage to real genome data ---

SEED = 20240611
FILES = 3000
BATCH = 500


@pytest.fixture(scope="module")
def genome_members(genomes):
    """Gzip members of genome slices from 1 KiB to 3 MiB, with their decompressed sizes."""
    sequence = b"".join(gzip.decompress(g.read_bytes()) for g in genomes)
    rng = random.Random(SEED)
    members = []
    for _ in range(24):
        size = int(2 ** rng.uniform(10, 21.6))
        start = rng.randrange(len(sequence) - size)
        members.append((member(sequence[start:start + size]), size))
    return members


def mutated(rng, members):
    """One random file: 1 to 3 members spliced, then damaged 0 to 2 times; and what was done."""
    parts = [rng.choice(members)[0] for _ in range(rng.randint(1, 3))]
    stream = bytearray(b"".join(parts))
    done = []
    for _ in range(rng.choice([0, 1, 1, 1, 2])):
        kind = rng.choice(["truncate", "flip", "overwrite", "splice", "append"])
        done.append(kind)
        if kind == "truncate":
            del stream[rng.randrange(len(stream)):]
        elif kind == "flip" and stream:
            for _ in range(rng.randint(1, 4)):
                stream[rng.randrange(len(stream))] ^= 1 << rng.randrange(8)
        elif kind == "overwrite" and stream:
            at = rng.randrange(len(stream))
            stream[at:at + rng.randint(1, 64)] = random_bytes(rng, rng.randint(1, 64))
        elif kind == "splice":
            # A member cut anywhere, followed by another member whole.
            other = rng.choice(members)[0]
            stream = stream[:rng.randrange(len(stream) + 1)] + other
        else:
            head = rng.choice([b"", b"\x1f", b"\x1f\x8b", b"\x1f\x8b\x08\x00", b"\x1f\x8b\x08"])
            stream += head + random_bytes(rng, rng.randint(0, 300))
    return bytes(stream), done


@pytest.mark.same_in_every_build
def test_random_damage_to_genomes_agrees(tmp_path, genome_members, compare):
    rng = random.Random(SEED)
    mismatches = []
    statuses = {}
    intact = []
    for batch in range(FILES // BATCH):
        folder = tmp_path / str(batch)
        folder.mkdir()
        made = []
        for i in range(BATCH):
            stream, done = mutated(rng, genome_members)
            path = folder / f"{i}.gz"
            path.write_bytes(stream)
            made.append((path, done))
        for (path, done), row in zip(made, compare([p for p, _ in made])):
            zlib_bytes, zlib_status, isal_bytes, isal_status, messages = row
            statuses[zlib_status] = statuses.get(zlib_status, 0) + 1
            if (zlib_bytes, zlib_status) != (isal_bytes, isal_status):
                mismatches.append((path.name, done, row))
            if not done and len(intact) < 40:
                intact.append((path.read_bytes(), isal_bytes))
        for path, _ in made:
            path.unlink()
    assert not mismatches, mismatches[:10]
    # The mutations reach every way a file can end.
    assert min(statuses.get(s, 0) for s in ("whole", "truncated", "corrupt")) >= 100, statuses
    for stream, count in intact:
        path = tmp_path / "intact.gz"
        path.write_bytes(stream)
        assert count == gzip_dc_bytes(path)
