"""Building gzip members by hand, for the tests and the fuzz seeds (RFC 1952)."""
import gzip
import struct
import zlib


def member(data, level=6):
    return gzip.compress(data, compresslevel=level, mtime=0)


def raw_deflate(data):
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    return deflate.compress(data) + deflate.flush()


def trailer(data):
    return struct.pack("<II", zlib.crc32(data), len(data) % (1 << 32))
