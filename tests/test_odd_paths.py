"""Names that are not plain files count 0 or their content, and never hang or crash."""
import os
import subprocess

import pytest

import _fast_reader
from conftest import gzip_dc_bytes, in_child_as_nobody

count = _fast_reader.uncompressed_bytes
pytestmark = pytest.mark.timeout(30)


def dangling(folder):
    os.symlink(folder / "nowhere", folder / "dangling")
    return folder / "dangling"


def loop(folder):
    os.symlink(folder / "b", folder / "a")
    os.symlink(folder / "a", folder / "b")
    return folder / "a"


def through_a_file(folder):
    (folder / "file").write_bytes(b"x")
    return folder / "file" / "child"


# Each makes its odd name in the folder it is given; every one counts 0. (A directory and /
# are among the file classes.)
ODD_NAMES = {
    "empty": lambda folder: "",
    "dangling_symlink": dangling,
    "symlink_loop": loop,
    "component_longer_than_NAME_MAX": lambda folder: folder / ("n" * 256),
    "longer_than_PATH_MAX": lambda folder: folder / ("d/" * os.pathconf("/", "PC_PATH_MAX")),
    "dev_null": lambda folder: "/dev/null",
    "file_as_directory": through_a_file,
}


@pytest.mark.parametrize("make", ODD_NAMES.values(), ids=ODD_NAMES.keys())
def test_odd_names_count_zero(tmp_path, make):
    assert count([str(make(tmp_path))] * 2, threads=2) == 0


@pytest.mark.parametrize("writer,writes_the_genome", [
    ("cat {genome} > {fifo}", True),  # more than a pipe holds: read as it is written
    (": > {fifo}", False),  # opened and closed without a byte
])
def test_a_fifo_counts_what_its_writer_writes(tmp_path, genomes, writer, writes_the_genome):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # Another process writes: this one holds the interpreter lock for the whole call.
    writing = subprocess.Popen(writer.format(genome=genomes[0], fifo=fifo), shell=True)
    try:
        total = count([str(fifo)])
    finally:
        writing.kill()
        writing.wait()
    assert total == (gzip_dc_bytes(genomes[0]) if writes_the_genome else 0)


def count_as_nobody(paths):
    return count(paths)


def test_a_file_its_reader_may_not_read_counts_zero(public_tmp, genomes):
    readable, unreadable = public_tmp / "readable.gz", public_tmp / "unreadable.gz"
    readable.write_bytes(genomes[0].read_bytes())
    unreadable.write_bytes(genomes[0].read_bytes())
    unreadable.chmod(0)
    total = in_child_as_nobody(count_as_nobody, [str(unreadable), str(readable)])
    assert total == gzip_dc_bytes(genomes[0])
