"""Pieces that begin inside a member check its CRC: a single large member that is damaged counts,
and is reported, exactly as a whole read does, whatever the threads and the other files in the
list; intact members whose pieces begin with long references into the window count exactly.

Fixtures: the FASTA of conftest.py (about 22 MB of genomes) and parts of it, made into single
gzip members with damage that leaves the deflate data valid (gzip_craft.py), and repetitive DNA
made here, whose copies reach back into the window across every piece start.
"""
import hashlib
import random
import subprocess

import pytest

import _fast_reader
import fast_reader
from conftest import FNA_BYTES, gzip_dc_bytes, kept, needs_isal, plan, recipe_of
from gzip_craft import member, with_flipped_stored_bit, wrong_crc, wrong_size

count = _fast_reader.uncompressed_bytes
MB = 1_000_000

DAMAGE = {
    "wrong_crc": wrong_crc,
    "wrong_size": wrong_size,
    "flipped_bit_in_a_literal": lambda data: with_flipped_stored_bit(data, len(data) * 3 // 5),
}
# FASTA bytes: the smallest is just large enough to be cut into pieces.
SIZES = [12 * MB, 22 * MB, 45 * MB]


@pytest.fixture(scope="module")
def damaged(fasta):
    text = fasta.read_bytes()
    text = text + text

    def fill(folder):
        for how, damage in DAMAGE.items():
            for size in SIZES:
                (folder / f"{how}_{size // MB}MB.gz").write_bytes(damage(text[:size]))

    recipe = f"{hashlib.sha256(text).hexdigest()}\n{recipe_of(wrong_crc)}\n{recipe_of(outcome)}"
    folder = kept(recipe, fill)
    return {f"{how}_{size // MB}MB": folder / f"{how}_{size // MB}MB.gz" for how in DAMAGE for size in SIZES}


def outcome(path, threads):
    [counted] = fast_reader.count_files([path], threads)
    return counted.bytes, counted.status, counted.message


@needs_isal
@pytest.mark.parametrize("name", [f"{how}_{size // MB}MB" for how in DAMAGE for size in SIZES])
def test_a_damaged_member_in_pieces_counts_as_the_whole_read(damaged, genomes, driver, name):
    path = damaged[name]
    whole = outcome(path, 1)  # one worker never splits
    assert whole[1] == fast_reader.Status.CORRUPT
    assert whole[2] in ("incorrect data check", "incorrect length check")
    for workers in (2, 4):
        words = plan(driver, path, workers)
        assert (words[0], words[-1]) == ("pieces", "corrupt")  # cut into pieces, and found out
    others = [genomes[0], genomes[1]]
    beside = [count([str(g)], threads=1) for g in others]
    for threads in (2, 4, 0):
        assert outcome(path, threads) == whole
        assert count([str(path)], threads) == whole[0]
        assert count([str(others[0]), str(path), str(others[1])], threads) == beside[0] + whole[0] + beside[1]
        listed = fast_reader.count_files([others[0], path, others[1]], threads)
        assert [(c.bytes, c.status, c.message) for c in listed][1] == whole


@needs_isal
def test_the_command_reports_a_damaged_member_the_same_on_every_thread_count(damaged):
    path = damaged["wrong_crc_22MB"]
    one = subprocess.run([FNA_BYTES, "-j", "1", path], capture_output=True, text=True)
    assert one.returncode == 1
    assert one.stderr == f"fna-bytes: {path}: corrupt data: incorrect data check\n"
    for options in (["-j", "4"], ["-j", "0"], ["-j", "4", "--verify"]):
        out = subprocess.run([FNA_BYTES, *options, path], capture_output=True, text=True)
        assert (out.returncode, out.stdout, out.stderr) == (one.returncode, one.stdout, one.stderr)


def mutated_repeats(seed, unit, mutation_rate, size):
    """DNA made of one random unit of `unit` bytes copied over and over, each copy with a share
    of its bytes changed: a compressor copies each from the one before, so a piece's output
    keeps reaching back before its start, through copies of copies, for as long as the
    unchanged bytes of a window last (longer the fewer are changed)."""
    rng = random.Random(seed)
    copy = bytearray(rng.choices(b"ACGT", k=unit))
    out = bytearray()
    while len(out) < size:
        for at in rng.sample(range(unit), int(unit * mutation_rate)):
            copy[at] = rng.choice(b"ACGT")
        out += copy
    return bytes(out[:size])


# Copies 4 KB back, of which a share of bytes changes each time: the traces of pieces settle
# after about 2.5 MB with 2 % changed; with 0.5 % they never do, and both runs of each piece would
# go on to its end, at many times the cost of inflating such long copies. The genomes at level 1
# never settle either (nearly every byte is a copy, of a copy, of a byte of the window), at a cost
# that pays on four workers.
REPETITIVE = {
    "settles_late": lambda genomes: member(mutated_repeats(1, 4000, 0.02, 80 * MB)),
    "never_settles": lambda genomes: member(mutated_repeats(2, 4000, 0.005, 240 * MB)),
    "never_settles_wrong_crc": lambda genomes: wrong_crc(mutated_repeats(2, 4000, 0.005, 240 * MB)),
    "genomes_at_level_1": lambda genomes: member(genomes * 3, level=1),
}
# Whether an intact file is counted from its pieces on four and on two workers: else tracing
# them on costs more than it saves, and the file is handed to a whole read.
FROM_PIECES = {"settles_late": (True, True), "never_settles": (False, False), "genomes_at_level_1": (True, False)}


@pytest.fixture(scope="module")
def repetitive(fasta):
    genomes = fasta.read_bytes()

    def fill(folder):
        for name, make in REPETITIVE.items():
            (folder / f"{name}.gz").write_bytes(make(genomes))

    recipe = "\n".join([hashlib.sha256(genomes).hexdigest(), recipe_of(mutated_repeats), recipe_of(member)])
    folder = kept(recipe, fill)
    return {name: folder / f"{name}.gz" for name in REPETITIVE}


@needs_isal
@pytest.mark.parametrize("name", REPETITIVE)
def test_pieces_that_begin_with_long_references_into_the_window_count_exactly(repetitive, driver, name):
    path = repetitive[name]
    assert path.stat().st_size > 3 << 20  # large enough to be cut into pieces
    whole = outcome(path, 1)
    if "wrong_crc" in name:
        assert whole[1:] == (fast_reader.Status.CORRUPT, "incorrect data check")
    else:
        assert whole == (gzip_dc_bytes(path), fast_reader.Status.WHOLE, "")
        # Counted from its pieces, each byte is told once: the file is neither read again whole
        # nor any piece counted again. Handed to a whole read, its bytes are told again.
        for workers, from_pieces in zip((4, 2), FROM_PIECES[name]):
            words = plan(driver, path, workers)
            assert (words[0], words[3] == words[5], words[5], words[6]) == ("pieces", from_pieces, str(whole[0]), "whole")
    for threads in (2, 4, 0):
        assert outcome(path, threads) == whole
