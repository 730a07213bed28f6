"""The machinery under trouble: thread starts that fail for real, leaks, peak memory."""
import json
import os
import resource
import shutil
import subprocess
import sys

import pytest

import _fast_reader
from conftest import (FNA_BYTES, MIB, SETTLED_THREADS, THREAD_START_FAILURES, in_child_as_nobody,
                      threads_now, under_sanitizer, zeros_member)

START_FAILURE_PROBE = SETTLED_THREADS + """
import json, sys, _fast_reader
try:
    _fast_reader.uncompressed_bytes(sys.argv[1:], 8)
    failed = None
except RuntimeError as error:
    failed = [str(error), threads()]
print(json.dumps([failed, _fast_reader.uncompressed_bytes(sys.argv[2:], 8), threads()]))
"""


@pytest.mark.timeout(60)
@pytest.mark.parametrize("first", ["genome", "/dev/zero"])
@pytest.mark.parametrize("started", [0, 1, 3])
def test_a_thread_that_cannot_start_raises_after_joining_the_started(genomes, driver, started, first):
    # The shim makes the pthread_create after `started` successful ones fail with EAGAIN, as an
    # exhausted thread limit does. The started workers are busy on real genomes, the first of
    # them perhaps on an endless file, which it must give up. The next call leaves out the first.
    env = dict(os.environ, FAIL_PTHREAD_CREATE_AFTER=str(started),
               LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"),
                                                 str(driver("libfail_pthread_create.so"))])))
    paths = [str(g) for g in genomes] * 2
    first = str(genomes[0]) if first == "genome" else first
    out = subprocess.run([sys.executable, "-c", START_FAILURE_PROBE, first, *paths], env=env,
                         check=True, capture_output=True, text=True, timeout=30).stdout
    failed, next_total, threads_after = json.loads(out)
    # The one thread left is the interpreter's: every started worker was joined.
    assert failed[0] in THREAD_START_FAILURES and failed[1] == 1
    assert next_total == _fast_reader.uncompressed_bytes(paths, 8)
    assert threads_after == 1


MEMORY_PROBE = """
import sys, _fast_reader
try:
    print(_fast_reader.uncompressed_bytes(sys.argv[1:], 2))
except MemoryError:
    print('MemoryError')
"""


@pytest.mark.skipif(under_sanitizer(), reason="a sanitizer's allocator takes the place of malloc")
@pytest.mark.timeout(60)
@pytest.mark.parametrize("caller", ["module", "command"])
def test_memory_exhausted_in_zlibs_reading_is_raised_not_counted(tmp_path, genomes, driver, caller):
    # A damaged file is counted by zlib's reading, in every build; its input buffer cannot be
    # had. The intact genome is counted by ISA-L in a build with it, by zlib otherwise.
    damaged = tmp_path / "damaged.gz"
    damaged.write_bytes(genomes[0].read_bytes()[:100_000])
    env = dict(os.environ, FAIL_MALLOC_SIZE=str(128 * 1024),
               LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"),
                                                 str(driver("libfail_malloc.so"))])))
    paths = [str(genomes[1]), str(damaged)]
    command = ([sys.executable, "-c", MEMORY_PROBE] if caller == "module" else [str(FNA_BYTES)]) + paths
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=30)
    if caller == "module":
        assert (result.returncode, result.stdout) == (0, "MemoryError\n")
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == "fna-bytes: Cannot allocate memory\n"


def under_a_thread_limit(paths):
    # The calling thread alone already reaches the limit, so no worker can start.
    _, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    resource.setrlimit(resource.RLIMIT_NPROC, (1, hard))
    try:
        _fast_reader.uncompressed_bytes(paths, 4)
        failed = None
    except RuntimeError as error:
        failed = str(error)
    threads = threads_now()
    resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
    return failed, threads, _fast_reader.uncompressed_bytes(paths, 4)


@pytest.mark.timeout(60)
def test_the_process_thread_limit_raises_and_the_next_call_works(public_tmp, genomes):
    paths = [shutil.copy(g, public_tmp) for g in genomes]
    failed, threads, total = in_child_as_nobody(under_a_thread_limit, paths)
    assert failed in THREAD_START_FAILURES and threads == 1
    assert total == _fast_reader.uncompressed_bytes(paths, 4)


LEAK_PROBE = SETTLED_THREADS + """
import ctypes, json, os, sys, _fast_reader
def process_state():
    ctypes.CDLL(None).malloc_trim(0)  # what the allocator keeps free is not a leak
    with open('/proc/self/status') as status:
        rss_kib = next(int(line.split()[1]) for line in status if line.startswith('VmRSS:'))
    return sorted(os.listdir('/proc/self/fd')), threads(), rss_kib
paths = sys.argv[1:]
# The allocator settles its per-thread arenas over the first few dozen calls.
for _ in range(50):
    _fast_reader.uncompressed_bytes(paths, 8)
before = process_state()
for _ in range(100):
    _fast_reader.uncompressed_bytes(paths, 8)
print(json.dumps([before, process_state()]))
"""


@pytest.mark.timeout(120)
def test_a_hundred_calls_leave_no_descriptor_thread_or_memory_behind(tmp_path, genomes):
    good = genomes[0].read_bytes()
    truncated, corrupt = tmp_path / "truncated.gz", tmp_path / "corrupt.gz"
    truncated.write_bytes(good[: len(good) // 2])
    corrupt.write_bytes(good[:5000] + bytes([good[5000] ^ 0x55]) + good[5001:])
    paths = [str(g) for g in genomes] + [str(tmp_path / "missing"), str(truncated), str(corrupt)]
    out = subprocess.run([sys.executable, "-c", LEAK_PROBE, *paths],
                         check=True, capture_output=True, text=True).stdout
    (fds_before, _, rss_before), (fds_after, threads_after, rss_after) = json.loads(out)
    assert fds_after == fds_before
    assert threads_after == 1
    if not under_sanitizer():  # a sanitizer's quarantine holds freed memory on purpose
        # The noise is up to about a chunk (which arena keeps what varies); a chunk, a gzip
        # state or a thread stack leaked per call would be 100 MiB and more.
        assert rss_after - rss_before < 4096


PEAK_PROBE = """
import sys, _fast_reader
def kib(key):
    with open('/proc/self/status') as status:
        return next(int(line.split()[1]) for line in status if line.startswith(key + ':'))
threads, paths = int(sys.argv[1]), sys.argv[2:]
with open('/proc/self/clear_refs', 'w') as clear:
    clear.write('5')  # the peak starts again from the idle interpreter's resident size
idle = kib('VmHWM')
total = _fast_reader.uncompressed_bytes(paths, threads)
print(total, kib('VmHWM') - idle)
"""


@pytest.mark.skipif(under_sanitizer(), reason="a sanitizer's own memory would be measured")
@pytest.mark.timeout(120)
@pytest.mark.parametrize("threads", [1, 8])
def test_peak_memory_is_a_chunk_and_a_gzip_state_per_worker(tmp_path, threads):
    # Each worker holds its workspace, all of it resident in its one 2 MiB huge page where the
    # system gives them, and zlib's buffers (128 KiB in, 32 KiB window), about 2.1 MiB
    # measured; nothing grows with the files, here 256 MiB each, and a chunk more per worker
    # would show.
    size = 256 * MIB
    zeros_member(tmp_path / "zeros.gz", size)
    paths = [str(tmp_path / "zeros.gz")] * threads
    out = subprocess.run([sys.executable, "-c", PEAK_PROBE, str(threads), *paths],
                         check=True, capture_output=True, text=True).stdout
    total, peak_kib = map(int, out.split())
    assert total == threads * size
    assert peak_kib < threads * 2560 + 1024
