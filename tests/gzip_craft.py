"""Building gzip members by hand, for the tests and the fuzz seeds (RFC 1952)."""
import gzip
import struct
import zlib

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16

# 1.2 MB of sequence, one contig: more than a 1 MiB chunk, compressible as genomes are.
TEXT = b">contig_1\n" + b"ACGT" * 300_000


def member(data, level=6):
    return gzip.compress(data, compresslevel=level, mtime=0)


def wrong_crc(data):
    """A member of `data` whose trailer's CRC is wrong."""
    stream = bytearray(member(data))
    stream[-8] ^= 0xFF
    return bytes(stream)


def wrong_size(data):
    """A member of `data` whose trailer's length is wrong."""
    stream = bytearray(member(data))
    stream[-4] ^= 0xFF
    return bytes(stream)


def with_flipped_stored_bit(data, at, stored=1000):
    """A member of `data` whose bytes [at, at + stored) are a stored block between compressed
    ones, and in which one bit of those bytes is flipped once the trailer was written: the
    deflate stream stays valid, and only the CRC can tell."""
    before = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = before.compress(data[:at]) + before.flush(zlib.Z_SYNC_FLUSH)  # on a byte, between blocks
    flipped = len(fixed_header()) + len(body) + 5 + stored // 2
    body += b"\x00" + struct.pack("<HH", stored, stored ^ 0xFFFF) + data[at:at + stored]
    # The rest may refer back into what came before, as one stream would.
    after = zlib.compressobj(6, zlib.DEFLATED, -15, zdict=data[:at + stored][-32768:])
    body += after.compress(data[at + stored:]) + after.flush()
    stream = bytearray(fixed_header() + body + trailer(data))
    stream[flipped] ^= 0x04
    return bytes(stream)


def raw_deflate(data):
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    return deflate.compress(data) + deflate.flush()


def trailer(data):
    return struct.pack("<II", zlib.crc32(data), len(data) % (1 << 32))


def fixed_header(flags=0, method=8):
    """The ten bytes every gzip header starts with: no mtime, no extra flags, OS Unix."""
    return struct.pack("<BBBBIBB", 0x1F, 0x8B, method, flags, 0, 0, 3)


def header(flags=0, extra=b"", name=b"", comment=b"", method=8, header_crc=None):
    """A gzip header with the optional fields that `flags` names, in the format's order; FHCRC
    gets the right CRC16 unless `header_crc` says otherwise."""
    out = fixed_header(flags, method)
    if flags & FEXTRA:
        out += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        out += name + b"\0"
    if flags & FCOMMENT:
        out += comment + b"\0"
    if flags & FHCRC:
        out += struct.pack("<H", zlib.crc32(out) & 0xFFFF if header_crc is None else header_crc)
    return out


def with_header(data, **fields):
    """A member of `data` behind a header made by header(**fields)."""
    return header(**fields) + raw_deflate(data) + trailer(data)


def bgzf_block(data, size_error=0):
    """A member as bgzip writes them: an extra field BC holding the member's size less one
    (wrong by `size_error`)."""
    body = raw_deflate(data)
    size = len(header(flags=FEXTRA, extra=b"BC\x02\x00\x00\x00")) + len(body) + 8
    return header(flags=FEXTRA, extra=b"BC\x02\x00" + struct.pack("<H", size - 1 + size_error)) + body + trailer(data)


def with_empty_fixed_blocks(data, blocks, after=b""):
    """A member of `data`, sync-flushed, then `blocks` non-final empty blocks of the fixed
    Huffman code (BFINAL 0, BTYPE 01, the end code's seven zero bits: ten bits each, four in
    the five bytes 02 08 20 80 00), then `after` and the final block. Without `after` the final
    block is an empty one too, so the run may end at any bit of a byte."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush(zlib.Z_SYNC_FLUSH) + b"\x02\x08\x20\x80\x00" * (blocks // 4)
    if after:
        assert blocks % 4 == 0, "compressed data goes on at a byte's first bit"
        body += deflate.compress(after) + deflate.flush()
    else:
        bits = "0100000000" * (blocks % 4) + "1100000000"
        bits += "0" * (-len(bits) % 8)
        body += bytes(int(bits[at:at + 8][::-1], 2) for at in range(0, len(bits), 8))
    return fixed_header() + body + trailer(data + after)


# Four non-final fixed-Huffman blocks of one literal "A" each (BFINAL 0, BTYPE 01, the code
# 01110001, the end code): 72 bits, so they keep the stream on a byte boundary.
_ONE_LITERAL_BLOCKS = bytes.fromhex("7204c8112047801c01")


def with_sparse_literal_blocks(data, runs, empty_blocks_per_run):
    """A member of `data`, sync-flushed, then `runs` times four one-literal fixed blocks and
    `empty_blocks_per_run` empty ones: deflate data that makes almost no output, block by block,
    and that no shortcut over runs of empty blocks alone steps over."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush(zlib.Z_SYNC_FLUSH)
    run = _ONE_LITERAL_BLOCKS + b"\x02\x08\x20\x80\x00" * (empty_blocks_per_run // 4)
    body += run * runs + b"\x03\x00"
    return fixed_header() + body + trailer(data + b"A" * 4 * runs)


# The most a stored block holds.
STORED_MAX = 65_535


def stored_blocks(data, block_size=STORED_MAX):
    """Non-final stored blocks holding `data`, `block_size` bytes each (the last may be shorter);
    one empty block for no data. Each starts on a byte boundary, as after another stored block."""
    out = bytearray()
    for at in range(0, len(data), block_size) if data else [0]:
        block = data[at:at + block_size]
        out += b"\x00" + struct.pack("<HH", len(block), len(block) ^ 0xFFFF) + block
    return bytes(out)


def deflated(data, history=b""):
    """Non-final compressed blocks of `data` that may refer back into the last 32 KiB of
    `history`, the output before them; sync-flushed, so they end with an empty stored block
    that begins at any bit and leave the stream on a byte boundary."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15, **({"zdict": history[-32768:]} if history else {}))
    return deflate.compress(data) + deflate.flush(zlib.Z_SYNC_FLUSH)


def member_of_blocks(parts):
    """A member whose deflate data is `parts` in turn, each (deflate bytes, the output they make),
    closed by an empty final fixed-Huffman block."""
    return fixed_header() + b"".join(blocks for blocks, _ in parts) + b"\x03\x00" + trailer(
        b"".join(output for _, output in parts))
