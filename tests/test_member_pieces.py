"""Files of many gzip members in pieces: BGZF and concatenated members are cut at member
headers, every member's CRC is checked, and damaged files count as a whole read counts them.

Fixtures: the FASTA of conftest.py (about 22 MB) compressed by bgzip, pigz and gzip at several
levels into multi-member files, and crafted damage on top of them (gzip_craft.py).
"""
import struct
import subprocess

import pytest

import _fast_reader
from conftest import FNA_BYTES, gzip_dc_bytes, make_streams, needs_isal, plan
from gzip_craft import FEXTRA, FNAME, header, member, raw_deflate, trailer, wrong_crc

count = _fast_reader.uncompressed_bytes
MB = 1_000_000

INTACT = {
    "bgzip": "bgzip -c {src}",
    "bgzip_threads": "bgzip -@ 4 -c {src}",
    "bgzip_without_eof_member": "bgzip -c {src} | head -c -28",
    "levels_and_pigz": "head -c 6000000 {src} | gzip -1; head -c 9000000 {src} | pigz -9; gzip -6 -c {src}",
    "huge_member_among_small": "head -c 100000 {src} | gzip; gzip -6 -c {src}; "
                               "for i in 1 2 3; do head -c 50000 {src} | gzip -9; done",
}


@pytest.fixture(scope="module")
def intact(fasta):
    return make_streams(INTACT, fasta)


@needs_isal
@pytest.mark.parametrize("name", INTACT)
def test_multi_member_files_count_exactly_from_their_pieces(intact, driver, name):
    path = intact[name]
    expected = gzip_dc_bytes(path)
    assert count([str(path)], threads=4) == count([str(path)], threads=0) == expected
    # The pieces' counts are used: nothing is read again after them.
    words = plan(driver, path)
    assert words[0] == "pieces" and int(words[1]) > 2
    assert (words[3], words[5], words[6]) == (str(expected), str(expected), "whole")


def bgzf_members(data):
    """(offset, size) of each member of a BGZF file, stepping by the BSIZE of its header."""
    found, at = [], 0
    while at < len(data):
        size = struct.unpack_from("<H", data, at + 16)[0] + 1
        found.append((at, size))
        at += size
    return found


def middle_member(data):
    members = bgzf_members(data)
    return members[len(members) // 2]


def with_wrong_bsize(data):
    data = bytearray(data)
    at, size = middle_member(data)
    struct.pack_into("<H", data, at + 16, size + 99)
    return bytes(data)


def with_wrong_crc_in_middle(data):
    data = bytearray(data)
    at, size = middle_member(data)
    data[at + size - 8] ^= 0xFF
    return bytes(data)


def with_magic_in_compressed_data(text):
    # gzip stores what it cannot compress, so whole members stored in the middle member put
    # sound member headers, and their data, inside the compressed stream.
    planted = b"".join(member(text[i:i + 3000]) for i in range(0, 2 * MB, 3000))
    return member(text[:4 * MB]) + member(planted, level=0) + member(text[4 * MB:])


def with_magic_in_fname_and_fextra(text):
    # The name holds header bytes that start a name of their own (no NUL inside); the extra
    # field holds whole members.
    fake_name = b"\x1f\x8b\x08\x08\x01\x01\x01\x01\x02\x03genome" * 200_000
    fake_extra = b"".join(member(text[i:i + 500]) for i in range(0, 60_000, 500))[:65_000]
    chunk = text[4 * MB:5 * MB]
    return (member(text[:4 * MB])
            + header(flags=FNAME, name=fake_name) + raw_deflate(chunk) + trailer(chunk)
            + header(flags=FEXTRA, extra=fake_extra) + raw_deflate(chunk) + trailer(chunk)
            + member(text[5 * MB:]))


DAMAGED = {
    "bgzf_with_a_wrong_bsize": lambda bgzf, text: with_wrong_bsize(bgzf),
    "magic_inside_compressed_data": lambda bgzf, text: with_magic_in_compressed_data(text),
    "magic_inside_fname_and_fextra": lambda bgzf, text: with_magic_in_fname_and_fextra(text),
    "wrong_crc_in_a_middle_member": lambda bgzf, text: with_wrong_crc_in_middle(bgzf),
    "truncated_bgzf": lambda bgzf, text: bgzf[: len(bgzf) * 3 // 4 + 1234],
    "bgzf_then_bytes_that_are_not_gzip": lambda bgzf, text: bgzf + b"not a gzip member\n" * 5000,
}


@pytest.mark.parametrize("how", DAMAGED)
def test_odd_and_damaged_multi_member_files_count_as_read_whole(intact, fasta, tmp_path, how):
    path = tmp_path / f"{how}.gz"
    path.write_bytes(DAMAGED[how](intact["bgzip"].read_bytes(), fasta.read_bytes()))
    assert path.stat().st_size > 3 << 20  # large enough to be cut into pieces
    whole = count([str(path)], threads=1)
    assert count([str(path)], threads=4) == count([str(path)], threads=0) == whole
    # Where gzip reads it all, so does the count; the rest is damage gzip reports too.
    if subprocess.run(["gzip", "-t", str(path)], capture_output=True).returncode == 0:
        assert whole == gzip_dc_bytes(path)


@needs_isal
def test_a_wrong_crc_in_a_member_piece_is_reported(intact, tmp_path):
    path = tmp_path / "wrong_crc.gz"
    path.write_bytes(with_wrong_crc_in_middle(intact["bgzip"].read_bytes()))
    whole = count([str(path)], threads=1)
    assert whole < gzip_dc_bytes(intact["bgzip"])
    for options in (["-j", "4"], ["-j", "0"], ["-j", "4", "--verify"]):
        out = subprocess.run([FNA_BYTES, *options, path], capture_output=True, text=True)
        assert (out.returncode, out.stdout) == (1, f"{whole}\n")
        assert out.stderr == f"fna-bytes: {path}: corrupt data: incorrect data check\n"
