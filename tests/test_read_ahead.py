"""The read-ahead, watched by a shim (tests/drivers/watch_read_ahead.c): it asks the kernel for
bytes the count is still to read, and leaves alone whatever is in a queued file's place now
unless that is a regular file."""
import os
import pathlib
import subprocess
import sys
import time

import pytest

from conftest import FNA_BYTES, MIB
from gzip_craft import member

pytestmark = pytest.mark.timeout(120)

# What may be asked for ahead and not yet taken by a worker (engine/read_ahead.h): a piece that
# the chain of its file passes by meanwhile is asked for and never read, at most this much.
READ_AHEAD_BUDGET = 16 * MIB


def watched(driver, tmp_path, args, **swap):
    """fna-bytes ARGS under the shim; its result, and the bytes it asked to read ahead and read."""
    sums = tmp_path / "advised"
    env = dict(os.environ, LD_PRELOAD=str(driver("libwatch_read_ahead.so")), ADVISED_BYTES_TO=str(sums),
               **{name.upper(): str(value) for name, value in swap.items()})
    result = subprocess.run([FNA_BYTES, *map(str, args)], env=env, capture_output=True, timeout=60)
    advised, read = map(int, sums.read_text().split())
    return result, advised, read


@pytest.mark.parametrize("threads", ["2", "8", "0"])
def test_pieces_past_the_gzip_data_are_not_asked_for(tmp_path, driver, genomes, threads):
    # A genome padded with a hole to 8 GB: every piece after its member is passed by.
    padded = tmp_path / "padded.gz"
    with open(padded, "wb") as out:
        out.write(genomes[0].read_bytes())
        out.truncate(8 << 30)
    whole, _, _ = watched(driver, tmp_path, ["-j", "1", genomes[0]])
    result, advised, read = watched(driver, tmp_path, ["-j", threads, padded])
    assert (result.returncode, result.stdout, result.stderr) == (0, whole.stdout, b"")
    assert advised <= read + READ_AHEAD_BUDGET


def test_a_file_swapped_for_a_fifo_is_left_to_its_reader(tmp_path, driver, genomes):
    # The plan sizes a regular file of 1 MB; then a FIFO takes its name, whose writer waits for
    # a reader. Only the count may open it: a reader that opened and closed it first would let
    # the writer write into nothing (SIGPIPE) and leave the count waiting for a writer.
    queued = tmp_path / "queued.gz"
    queued.write_bytes(member(os.urandom(MIB)))
    data = os.urandom(MIB)
    (tmp_path / "fifo.data").write_bytes(member(data))
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    write = "import sys; open(sys.argv[1], 'wb').write(open(sys.argv[2], 'rb').read())"
    writer = subprocess.Popen([sys.executable, "-c", write, fifo, tmp_path / "fifo.data"])
    try:
        deadline = time.monotonic() + 20
        while pathlib.Path(f"/proc/{writer.pid}/wchan").read_text() != "wait_for_partner":  # in its open
            assert time.monotonic() < deadline
            time.sleep(0.005)
        result, _, _ = watched(driver, tmp_path, ["-l", "-j", "2", *genomes, queued], swap_file=queued, swap_with=fifo)
        assert writer.wait(timeout=10) == 0
    finally:
        writer.kill()
        writer.wait()
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode().splitlines()[-2] == f"{len(data)}\t{queued}"
