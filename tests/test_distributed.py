"""Counting on a Dask cluster: the same totals and lists as the local call, and its errors at the caller."""
import os
import pathlib
import re

import pytest
from distributed import Client, LocalCluster

import _fast_reader
import fast_reader
from conftest import SEQUENCE_KINDS, as_sequence
from fast_reader.distributed import DEFAULT_BATCH_SIZE, count_files, sequence_stats, uncompressed_bytes
from gzip_craft import wrong_crc

pytestmark = pytest.mark.timeout(120)


@pytest.fixture(scope="module")
def client():
    # Worker processes with one Dask thread each, as the module wants them. The scheduler serves
    # HTTP even without a dashboard, on port 8787 unless told, which another suite's cluster may
    # hold (CI runs two at once): any free port.
    with LocalCluster(processes=True, n_workers=2, threads_per_worker=1,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        yield client


# 15 names: the last batch is short whenever the batch size does not divide 15.
@pytest.mark.parametrize("batch_size,batches", [(1, 15), (4, 4), (DEFAULT_BATCH_SIZE, 1)])
def test_same_total_as_the_local_call(client, genomes, tmp_path, batch_size, batches):
    paths = [str(g) for g in genomes] * 3 + [str(tmp_path / f"missing{i}") for i in range(3)]
    paths = paths[::2] + paths[1::2]
    before = finished_tasks(client)
    total = uncompressed_bytes(paths, client, batch_size=batch_size, threads=2)
    assert total == _fast_reader.uncompressed_bytes(paths)
    assert len(finished_tasks(client) - before) == batches


def finished_tasks(client):
    """The keys of every task the scheduler has seen finish. A task is recorded before its result
    reaches the caller; a window of the task stream by time is not enough, since it is cut by
    each worker's own clock, which on a loaded machine lets in tasks of the call before."""
    return {task["key"] for task in client.get_task_stream()}


@pytest.mark.parametrize("remote_call,local_call", [(count_files, fast_reader.count_files),
                                                    (sequence_stats, fast_reader.sequence_stats)],
                         ids=["count_files", "sequence_stats"])
@pytest.mark.parametrize("batch_size,progress", [(1, False), (4, True), (DEFAULT_BATCH_SIZE, False)])
def test_same_list_as_the_local_call(client, genomes, tmp_path, capsys, batch_size, progress, remote_call,
                                     local_call):
    truncated = tmp_path / "truncated.gz"
    truncated.write_bytes(genomes[0].read_bytes()[:100_000])
    paths = [str(genomes[0]), pathlib.Path(genomes[1]), bytes(tmp_path / "missing"), truncated,
             str(tmp_path), str(genomes[2])] * 2
    remote = remote_call(paths, client, batch_size=batch_size, threads=2, progress=progress)
    assert remote == local_call(paths)
    assert all(a.path is b for a, b in zip(remote, paths))
    if progress:  # distributed.progress draws its bar until every batch is done
        assert "100% Completed" in capsys.readouterr().out


class NoCluster:
    """A client for calls that must not send anything."""

    def __getattr__(self, name):
        raise AssertionError(f"client.{name} used")


def names():
    yield "genome.fna.gz"


# The local call's rules, a generator and a set included: refused, and never an empty list for
# files that were counted.
@pytest.mark.parametrize("paths,options", [
    ("genome.fna.gz", {}),
    (b"genome.fna.gz", {}),
    (names(), {}),
    ({"genome.fna.gz"}, {}),
    (["genome.fna.gz", None], {}),
    (["bad\0name"], {}),
    ([], {"threads": -1}),
    ([], {"threads": 1.5}),
    ([], {"threads": True}),
])
@pytest.mark.parametrize("function", [uncompressed_bytes, count_files])
def test_refused_before_anything_is_sent_as_the_local_call_refuses(function, paths, options):
    with pytest.raises((TypeError, ValueError)) as local:
        fast_reader.count_files(paths, **options)
    with pytest.raises(type(local.value), match=re.escape(str(local.value))):
        function(paths, NoCluster(), **options)


def test_a_batch_size_below_one_is_refused():
    for function in (uncompressed_bytes, count_files):
        with pytest.raises(ValueError, match="batch_size must be at least 1, not 0"):
            function(["genome.fna.gz"], NoCluster(), batch_size=0)


@pytest.mark.parametrize("kind", SEQUENCE_KINDS)
def test_a_sequence_is_read_by_position(client, sized_files, kind):
    sequence = as_sequence(kind, sized_files)
    given = list(sequence)
    sizes = [sized_files[os.fsdecode(name)] for name in given]
    counts = count_files(sequence, client, batch_size=2, threads=2)
    assert [(count.path, count.bytes) for count in counts] == list(zip(given, sizes))
    assert uncompressed_bytes(sequence, client, batch_size=2, threads=2) == sum(sizes)


def test_empty_list_counts_zero(client):
    assert uncompressed_bytes([], client) == 0
    assert count_files([], client) == []


@pytest.mark.parametrize("batch_size", [1, 5])
def test_a_damaged_file_gives_the_same_total_in_any_batch(client, genomes, fasta, tmp_path, batch_size):
    # A single member large enough to be cut into pieces, with a wrong CRC: whatever else is in
    # a batch, and however many threads count it, it counts as read whole.
    damaged = tmp_path / "wrong_crc.gz"
    damaged.write_bytes(wrong_crc(fasta.read_bytes()))
    paths = [str(g) for g in genomes] + [str(damaged)] + [str(g) for g in genomes] * 4
    local = _fast_reader.uncompressed_bytes(paths)
    assert local == sum(_fast_reader.uncompressed_bytes([p], 1) for p in paths)
    assert fast_reader.uncompressed_bytes(paths) == sum(c.bytes for c in fast_reader.count_files(paths, 0)) == local
    assert uncompressed_bytes(paths, client, batch_size=batch_size, threads=2) == local
