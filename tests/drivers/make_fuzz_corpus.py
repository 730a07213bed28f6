"""Writes the crafted seeds of fuzz_corpus/ beside it: `python3 tests/drivers/make_fuzz_corpus.py`.

Every seed is made here from the description next to it, with Python's gzip and zlib modules
and hand-built headers (RFC 1952), so that each can be made again and read about. Inputs that
made the fuzzer fail are kept in fuzz_corpus/ too, named regression-<fault>, and are not made
here: each is the very input the fuzzer wrote, and the README says what it found.
"""
import pathlib
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from gzip_craft import (FCOMMENT, FEXTRA, FHCRC, FNAME, FTEXT, bgzf_block, deflated, fixed_header,  # noqa: E402
                        header, member, member_of_blocks, stored_blocks, with_header)

CORPUS = pathlib.Path(__file__).resolve().parent / "fuzz_corpus"
TEXT = b">contig_1 crafted\n" + b"ACGTTGCA" * 64 + b"\n"  # small seeds fuzz faster


def flip(data, index):
    damaged = bytearray(data)
    damaged[index] ^= 0xFF
    return bytes(damaged)


ALL_FIELDS = dict(flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT, extra=b"AB\x02\x00hi",
                  name=b"genome.fna", comment=b"crafted")
# A 3 MiB member of zeros is 3 KiB of input whose output spans several 1 MiB reads.
ZEROS = bytes(3 << 20)



def stored_run_between_blocks():
    """Compressed blocks, a run of stored blocks of 1, 3, 0 and up to 100 bytes, then compressed
    blocks that copy from the run and from before it."""
    run = bytes(range(256))
    after = run[10:60] + TEXT[:50]
    stored = stored_blocks(run[:1]) + stored_blocks(run[1:4]) + stored_blocks(b"") + stored_blocks(run[4:], 100)
    return member_of_blocks([(deflated(TEXT), TEXT), (stored, run), (deflated(after, history=TEXT + run), after)])


SEEDS = {
    "zero_length": b"",
    "one_byte_1f": b"\x1f",
    "plain_text": TEXT,
    "zlib_stream": zlib.compress(TEXT),
    "empty_member.gz": member(b""),
    "one_member.gz": member(TEXT),
    "stored_block.gz": member(TEXT, level=0),
    "stored_run_between_blocks.gz": stored_run_between_blocks(),
    "three_members.gz": member(TEXT) + member(b"") + member(b"ACGT\n"),
    "member_then_garbage.gz": member(TEXT) + b"not gzip",
    "member_then_half_a_header.gz": member(TEXT) + b"\x1f\x8b\x08",
    "truncated.gz": member(TEXT)[:40],
    "truncated_in_trailer.gz": member(TEXT)[:-3],
    "wrong_crc.gz": flip(member(TEXT), -8),
    "wrong_length.gz": flip(member(TEXT), -1),
    "invalid_block_type.gz": header() + b"\x07\x00",
    "unknown_method.gz": with_header(TEXT, method=7),
    "reserved_flags.gz": with_header(TEXT, flags=0xE0),
    "all_header_fields.gz": with_header(TEXT, **ALL_FIELDS),
    "wrong_header_crc.gz": with_header(TEXT, **ALL_FIELDS, header_crc=0),
    "extra_longer_than_file.gz": fixed_header(FEXTRA) + b"\xff\xffAB",
    "bgzf_blocks.gz": bgzf_block(TEXT) + bgzf_block(TEXT[:100]) + bgzf_block(b""),
    "zeros_across_chunks.gz": member(ZEROS, level=9),
}


def main():
    CORPUS.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (CORPUS / name).write_bytes(data)


if __name__ == "__main__":
    main()
