"""Sequences of names as pandas and NumPy make them: read by position, each result with its own name."""
import os

import pytest

import _fast_reader
import fast_reader
from conftest import SEQUENCE_KINDS, as_sequence
from fast_reader import _engine


@pytest.mark.parametrize("kind", SEQUENCE_KINDS)
def test_results_come_in_the_order_the_sequence_iterates(sized_files, kind):
    sequence = as_sequence(kind, sized_files)
    given = list(sequence)
    sizes = [sized_files[os.fsdecode(name)] for name in given]
    # The compiled module itself, as each result of the package comes from it.
    assert [count for count, _, _ in _engine.count_files(sequence, 2)] == sizes
    counts = fast_reader.count_files(sequence, 2)
    assert [(count.path, count.bytes) for count in counts] == list(zip(given, sizes))
    assert fast_reader.uncompressed_bytes(sequence) == _fast_reader.uncompressed_bytes(sequence) == sum(sizes)
