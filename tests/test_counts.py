"""What the counts are: real genomes against gzip, and every class of awkward file."""
import os
import pathlib
import subprocess
import zlib

import pytest

import _fast_reader
from conftest import FNA_BYTES, MIB, gzip_dc_bytes, zeros_member
from gzip_craft import TEXT, member, with_empty_fixed_blocks, wrong_crc

count = _fast_reader.uncompressed_bytes


@pytest.mark.parametrize("threads", [1, 8, 0])
def test_real_genomes_match_gzip(genomes, threads):
    for genome in genomes:
        assert count([str(genome)], threads) == gzip_dc_bytes(genome)
    assert count([str(g) for g in genomes], threads) == gzip_dc_bytes(*genomes)


BIG = bytes(range(256)) * (5 * MIB // 2 // 256)  # 2.5 MiB: the failing read holds the last half


# (name, file contents or None for no file, expected count)
CASES = [
    ("zero_length", b"", 0),
    ("empty_stream", member(b""), 0),
    ("one_member", member(TEXT), len(TEXT)),
    ("three_members", member(TEXT) + member(b"") + member(b"ACGT\n"), len(TEXT) + 5),
    ("plain_text_passed_through", TEXT, len(TEXT)),
    ("one_byte", b"\x1f", 1),
    ("zlib_format_passed_through", zlib.compress(TEXT), len(zlib.compress(TEXT))),
    ("trailing_garbage_ignored", member(TEXT) + b"not gzip", len(TEXT)),
    # The stream stops half way: what was decompressed before the end counts.
    ("truncated", member(TEXT)[: len(member(TEXT)) // 2], None),
    # The data check fails in the third 1 MiB read: the first two reads count, it does not.
    ("wrong_crc", wrong_crc(BIG), 2 * MIB),
    ("invalid_block_type", b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00", 0),
    # 8 MiB of empty fixed-code blocks after a sync flush, in pieces too.
    ("empty_fixed_blocks", with_empty_fixed_blocks(TEXT[:256 * 1024], 8 * MIB * 4 // 5), 256 * 1024),
    ("missing", None, 0),
]


def truncated_expectation(data):
    # All that inflate can decode from the bytes that are there.
    return len(zlib.decompressobj(wbits=31).decompress(data))


@pytest.mark.parametrize("name,contents,expected", CASES, ids=[c[0] for c in CASES])
def test_file_classes(tmp_path, name, contents, expected):
    path = tmp_path / name
    if contents is not None:
        path.write_bytes(contents)
    if expected is None:
        expected = truncated_expectation(contents)
        assert 0 < expected < len(TEXT)
    assert count([str(path)]) == expected


def test_a_directory_counts_zero(tmp_path):
    assert count([str(tmp_path), "/"]) == 0


def test_same_file_twice_counts_twice(genomes):
    assert count([str(genomes[0])] * 2) == 2 * gzip_dc_bytes(genomes[0])


def test_missing_and_damaged_files_among_good_ones(tmp_path, genomes):
    damaged = tmp_path / "damaged.fna.gz"
    damaged.write_bytes(genomes[0].read_bytes()[:1000])
    paths = [genomes[0], tmp_path / "missing.fna.gz", damaged, genomes[1]]
    expected = gzip_dc_bytes(genomes[0], genomes[1]) + truncated_expectation(damaged.read_bytes())
    assert count([str(p) for p in paths], threads=2) == expected


def test_a_file_whose_size_says_nothing_counts_what_it_holds():
    # A regular file of size 0 that reads as more, not gzip: counted as its own length.
    assert count(["/proc/version"], threads=1) == len(pathlib.Path("/proc/version").read_bytes())


# (file when opened, what it holds by its first read)
CHANGES = {
    "grown": (member(TEXT), member(TEXT) + member(b"ACGT\n")),
    "cut": (member(TEXT) + member(b"ACGT\n"), member(TEXT) + member(b"ACGT\n")[:12]),
}


@pytest.mark.timeout(60)
@pytest.mark.parametrize("opened,read", CHANGES.values(), ids=CHANGES.keys())
def test_a_file_changed_after_its_open_counts_as_it_reads(tmp_path, driver, opened, read):
    changing, changed = tmp_path / "changing.gz", tmp_path / "changed.gz"
    changing.write_bytes(opened)
    changed.write_bytes(read)
    env = dict(os.environ, LD_PRELOAD=str(driver("libchange_before_read.so")),
               CHANGE_FILE=str(changing.resolve()), CHANGE_TO=str(changed))
    result = subprocess.run([str(FNA_BYTES), str(changing)], env=env, capture_output=True, timeout=30)
    as_read = subprocess.run([str(FNA_BYTES), str(changed)], capture_output=True, timeout=30)
    assert changing.read_bytes() == read  # the change was made
    assert (result.returncode, result.stdout) == (as_read.returncode, as_read.stdout)


def test_path_kinds_reach_the_file_byte_for_byte(tmp_path):
    raw = os.fsencode(tmp_path) + b"/genome-\xff\xfe.fna.gz"  # not UTF-8
    with open(raw, "wb") as f:
        f.write(member(TEXT))
    as_str = os.fsdecode(raw)  # surrogate-escaped
    assert count([raw, as_str, pathlib.Path(as_str)]) == 3 * len(TEXT)


def test_twenty_thousand_entries(tmp_path):
    small = []
    for i in range(200):
        path = tmp_path / f"{i}.fna.gz"
        path.write_bytes(member(b"ACGT" * i))
        small.append(str(path))
    entries = (small + [str(tmp_path / "missing")]) * 100
    entries = entries[:20_000]
    assert len(entries) == 20_000
    expected = sum(4 * (i % 201) for i in range(20_000) if i % 201 != 200)
    assert count(entries, threads=8) == expected


# 4.5 GiB and a tail, past what 32 bits can count; the last read counts only if the trailer is right.
ZEROS_SIZE = 9 * (1 << 29) + 12345


def test_member_past_4_gib_counts_exactly(tmp_path):
    path = tmp_path / "zeros.gz"
    zeros_member(path, ZEROS_SIZE)
    assert path.stat().st_size < 10 * MIB
    assert count([str(path)]) == ZEROS_SIZE
