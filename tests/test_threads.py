"""How the work is spread: a bounded pool that takes the files in list order."""
import errno
import gzip
import os
import random
import re
import signal
import subprocess
import sys
import time

import pytest

import _fast_reader
from conftest import (FNA_BYTES, INFLATE_LIBRARY, MIB, assert_ctrl_c_ends_the_call_promptly, gzip_dc_bytes,
                      make_streams, needs_isal, under_sanitizer)
from gzip_craft import TEXT, member

COUNT_ARGS = "import sys, _fast_reader; print(_fast_reader.uncompressed_bytes(sys.argv[2:], int(sys.argv[1])))"


def open_writer(fifo, deadline):
    """Opens `fifo` for writing once a reader, here a worker, has opened it."""
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
            time.sleep(0.005)


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


@pytest.mark.timeout(60)
# threads 0 means one worker per CPU the process may run on, not per CPU of the machine.
@pytest.mark.parametrize("threads,cpus,workers", [(1, None, 1), (3, None, 3), (0, {0, 1}, 2)])
def test_no_more_than_threads_workers_taking_files_in_order(tmp_path, threads, cpus, workers):
    # A worker opening a FIFO waits there for a writer, so the files in progress can be seen
    # and released one at a time, in list order.
    fifos = [str(tmp_path / f"{i}.fifo") for i in range(10)]
    for fifo in fifos:
        os.mkfifo(fifo)
    proc = subprocess.Popen([sys.executable, "-c", COUNT_ARGS, str(threads), *fifos],
                            stdout=subprocess.PIPE, text=True,
                            preexec_fn=cpus and (lambda: os.sched_setaffinity(0, cpus)))
    seen = set()
    try:
        for i, fifo in enumerate(fifos):
            fd = open_writer(fifo, time.monotonic() + 20)
            if i < len(fifos) - workers:
                # Every worker is busy: those on the FIFOs just opened are waiting in open.
                deadline = time.monotonic() + 20
                while threads_of(proc.pid) < 1 + workers and time.monotonic() < deadline:
                    time.sleep(0.005)
            seen.add(threads_of(proc.pid))
            os.write(fd, b"A" * (i + 1))
            os.close(fd)
        assert int(proc.communicate(timeout=20)[0]) == sum(range(1, 11))
    finally:
        proc.kill()
    assert max(seen) == 1 + workers


def test_result_does_not_depend_on_threads(genomes):
    paths = [str(g) for g in genomes] * 3 + ["/nonexistent"]
    totals = {threads: _fast_reader.uncompressed_bytes(paths, threads) for threads in (1, 2, 5, 0, 100)}
    assert len(set(totals.values())) == 1


# No more workers are started, nor room kept for them, than there are units of work (and CPUs
# for the stat pass): under an address-space limit 2 GiB above what the process has mapped, a
# slot for every thread asked for would not fit.
UNDER_A_LIMIT = """
import resource, sys, _fast_reader, fast_reader
with open('/proc/self/status') as status:
    mapped = next(int(line.split()[1]) for line in status if line.startswith('VmSize:')) * 1024
if sys.argv[1] == 'limited':
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 2**31, resource.RLIM_INFINITY))
threads, paths = int(sys.argv[2]), sys.argv[3:]
print(_fast_reader.uncompressed_bytes(paths, threads), fast_reader.uncompressed_bytes(paths, threads))
"""


@pytest.mark.parametrize("threads", [1000, 10**9, 2**32 - 1])
def test_any_thread_count_counts_exactly(genomes, threads):
    paths = [str(g) for g in genomes]
    expected = _fast_reader.uncompressed_bytes(paths, 1)
    # A sanitizer's runtime maps terabytes of shadow memory, which no such limit lets through.
    limited = "unlimited" if under_sanitizer() else "limited"
    out = subprocess.run([sys.executable, "-c", UNDER_A_LIMIT, limited, str(threads), *paths],
                         capture_output=True, text=True, timeout=60)
    assert (out.stdout, out.stderr) == (f"{expected} {expected}\n", "")
    command = subprocess.run([FNA_BYTES, "-j", str(threads), *paths], capture_output=True, text=True, timeout=60)
    assert (command.returncode, command.stdout, command.stderr) == (0, f"{expected}\n", "")


@pytest.mark.timeout(30)
@pytest.mark.parametrize("threads", [2, 0])
def test_files_read_ahead_leave_the_odd_names_after_them_alone(tmp_path, genomes, threads):
    # The workers ask for the bytes of the files after theirs: a FIFO among them must still be
    # opened once, by the worker that counts it (an open and close before would let its writer
    # in and then cut it off), and a directory or a missing name still counts 0.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    (tmp_path / "folder").mkdir()
    odd = [str(fifo), str(tmp_path / "folder"), str(tmp_path / "missing")]
    paths = [str(g) for g in genomes] + odd + [str(g) for g in genomes] * 2
    writing = subprocess.Popen(f"cat {genomes[0]} > {fifo}", shell=True)
    try:
        total = _fast_reader.uncompressed_bytes(paths, threads)
    finally:
        writing.kill()
        writing.wait()
    assert total == 3 * gzip_dc_bytes(*genomes) + gzip_dc_bytes(genomes[0])


# What writes each endless input: Python code given the FIFO as sys.argv[1], or None.
WRITE_FOREVER = "\nwith open(sys.argv[1], 'wb', buffering=0) as fifo:\n    while True: fifo.write(block)"
FEEDS = {
    "dev_zero": None,
    "fifo_without_writer": None,
    "fifo_with_silent_writer": "import sys, time\nfifo = open(sys.argv[1], 'wb')\ntime.sleep(60)",
    # Inputs that give no output, so no chunk ever fills: a name without its end, members
    # without data, and a writer that stops inside a member.
    "fifo_endless_name": "import sys\nblock = b'y' * 65536\n"
                         "open(sys.argv[1], 'wb').write(b'\\x1f\\x8b\\x08\\x08\\0\\0\\0\\0\\0\\x03')" + WRITE_FOREVER,
    "fifo_endless_empty_members": "import gzip, sys\nblock = gzip.compress(b'') * 4096" + WRITE_FOREVER,
    "fifo_with_stalled_writer": "import gzip, os, sys, time\nfifo = open(sys.argv[1], 'wb', buffering=0)\n"
                                "fifo.write(gzip.compress(os.urandom(5000))[:1000])\ntime.sleep(60)",
    # A device whose read blocks for good: a pseudo-terminal's master nobody writes to.
    "dev_ptmx": None,
}
# zlib's reading asks before each read, but waits inside the read for input that does not come.
ZLIB_CANNOT_ASK = {"fifo_with_stalled_writer"}


@pytest.mark.timeout(30)
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("endless", [
    pytest.param(name, marks=needs_isal) if name in ZLIB_CANNOT_ASK else name for name in FEEDS])
def test_ctrl_c_ends_an_endless_call_quickly(tmp_path, threads, endless):
    # /dev/zero is not gzip, so it is passed through for ever; a FIFO is waited on until its
    # writer writes or closes, which may be never.
    path, writer = f"/dev/{endless[4:]}", None
    if endless.startswith("fifo"):
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    if FEEDS[endless]:
        writer = subprocess.Popen([sys.executable, "-c", FEEDS[endless], path], stderr=subprocess.DEVNULL)
    try:
        assert_ctrl_c_ends_the_call_promptly([path] * 8, threads)
    finally:
        if writer:
            writer.kill()
            writer.wait()


def read_position(pid, path):
    """Where process `pid` reads `path`, none when it has no descriptor of it open."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path):
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    return int(info.readline().split()[1])
        except OSError:  # closed meanwhile
            pass
    return None


@pytest.mark.timeout(120)
def test_ctrl_c_ends_zlibs_reading_of_a_damaged_file_quickly(tmp_path):
    # 20 M empty members, then a member cut short: zlib's reading (the whole read in a zlib
    # build, the count again from the start of a damaged file otherwise) makes no output for
    # seconds on them, and hears Ctrl-C even so.
    path = (tmp_path / "empty_members_then_a_cut.gz").resolve()
    with open(path, "wb") as out:
        empty_members = member(b"") * 100_000
        for _ in range(200):
            out.write(empty_members)
        out.write(member(TEXT)[:1000])
    # zlib's reading is the first pass over the file in a zlib build, the second otherwise.
    passes_before_zlib = 0 if INFLATE_LIBRARY.startswith("zlib") else 1

    def in_zlibs_reading(child):
        passes, last = 0, 0
        while child.poll() is None:
            at = read_position(child.pid, path)
            if at is not None and at < last:
                passes += 1
            last = at if at is not None else last
            if passes == passes_before_zlib and last > 40 * MIB:
                return
            time.sleep(0.001)

    try:
        assert_ctrl_c_ends_the_call_promptly([path], 1, under_way=in_zlibs_reading, timeout=60)
    finally:
        path.unlink()


TRICKLE = """
import sys, time
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb', buffering=0) as fifo:
    for start in range(0, len(data), 4096):
        fifo.write(data[start:start + 4096])
        time.sleep(0.0005)
"""


IN_PIECES = """
import sys, time
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'wb', buffering=0) as fifo:
    at = 0
    for cut in [len(data) - int(back) for back in sys.argv[3:]] + [len(data)]:
        fifo.write(data[at:cut])
        at = cut
        time.sleep(0.1)  # the reader takes each write on its own
"""


@pytest.fixture(scope="module")
def one_mib_and_a_byte(tmp_path_factory):
    """A member of 1 MiB + 1 bytes of sequence: the chunk fills one byte before the end."""
    path = tmp_path_factory.mktemp("pipe") / "x.gz"
    path.write_bytes(gzip.compress(bytes(random.Random(1).choices(b"ACGT", k=MIB + 1)), mtime=0))
    return path


@pytest.mark.timeout(60)
# Where the writes end, in bytes before the end: in the trailer, in the data before it, and a
# write of a few bytes just before the last, which is all the reader has when inflate ends.
@pytest.mark.parametrize("backs", [(1,), (2,), (5,), (7,), (8,), (12,), (12, 9), (9, 7), (6, 5)])
def test_an_intact_stream_counts_whole_through_any_pipe(tmp_path, one_mib_and_a_byte, backs):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = subprocess.Popen([sys.executable, "-c", IN_PIECES, str(one_mib_and_a_byte), str(fifo),
                               *map(str, backs)])
    try:
        assert _fast_reader.uncompressed_bytes([str(fifo)], 1) == MIB + 1
    finally:
        writer.kill()
        writer.wait()


@pytest.mark.timeout(60)
def test_signals_do_not_cut_reads_short(tmp_path, genomes):
    # A signal that lands on a worker blocked in a read of a pipe fails the read with EINTR; a
    # flood of them, with a handler that does not raise, must not change the count.
    code = ("import signal, sys, _fast_reader\n"
            "signal.signal(signal.SIGUSR1, lambda *_: None)\n"
            "print('counting', flush=True)\n"
            "print(_fast_reader.uncompressed_bytes(sys.argv[1:], 4))\n")
    fifos = [str(tmp_path / f"{i}.fifo") for i in range(4)]
    for fifo in fifos:
        os.mkfifo(fifo)
    proc = subprocess.Popen([sys.executable, "-c", code, *fifos], stdout=subprocess.PIPE, text=True)
    writers = [subprocess.Popen([sys.executable, "-c", TRICKLE, str(genomes[0]), fifo])
               for fifo in fifos]
    try:
        assert proc.stdout.readline() == "counting\n"
        sent = 0
        while proc.poll() is None:
            try:
                os.kill(proc.pid, signal.SIGUSR1)
                sent += 1
            except ProcessLookupError:
                break
        assert sent > 100
        assert int(proc.communicate(timeout=20)[0]) == 4 * gzip_dc_bytes(genomes[0])
    finally:
        for process in [proc, *writers]:
            process.kill()
            process.wait()


# A daemon thread's call still going when the script ends: waiting for a worker on an endless
# file, in a progress callback that runs Python code or sleeps, with several calls at once,
# returning just as the interpreter begins to exit, or with its workers counting a large member
# in block pieces (whose tables the process's exit must not free under them). The interpreter
# ends a thread that takes its lock during the exit; that must neither abort nor crash the process.
AT_EXIT = {
    "in_block_pieces": "start([sys.argv[2]]); time.sleep(random.uniform(0.05, 0.25))",
    "waiting": "start(['/dev/zero']); time.sleep(0.3)",
    "in_a_busy_callback": "start(['/dev/zero'], progress=lambda *_: sum(range(10**6))); time.sleep(0.3)",
    "in_a_sleeping_callback": "start(['/dev/zero'], progress=lambda *_: time.sleep(0.05)); time.sleep(0.3)",
    "several_calls": "for i in range(6): start(['/dev/zero'] * 3, threads=2, "
                     "progress=(lambda *_: sum(range(10**5))) if i % 2 else None)\n"
                     "time.sleep(0.3)",
    "returning": "fifo = sys.argv[1]; os.mkfifo(fifo); start([fifo]); "
                 "out = open(fifo, 'wb'); out.write(b'x' * 1000); time.sleep(0.2); out.close()",
}


@pytest.fixture(scope="module")
def large_member(fasta):
    """One gzip member of 180 MB of genomes, which the workers count in block pieces for a while."""
    eight_times = "for i in 1 2 3 4 5 6 7 8; do cat {src}; done | gzip -1"
    return make_streams({"large_member": eight_times}, fasta)["large_member"]


AT_EXIT_SCRIPT = """
import os, random, sys, threading, time
from fast_reader import count_files
def start(*args, **kwargs):
    threading.Thread(target=count_files, args=args, kwargs=kwargs, daemon=True).start()
{}
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", AT_EXIT, ids=list(AT_EXIT))
def test_a_call_in_a_daemon_thread_lets_the_process_exit(tmp_path, large_member, case):
    # Where in the call the exit lands varies from run to run: many runs, a few at a time.
    script = AT_EXIT_SCRIPT.format(AT_EXIT[case])
    outcomes = []
    for batch in range(5):
        runs = [subprocess.Popen([sys.executable, "-c", script, str(tmp_path / f"{batch}-{i}.fifo"), str(large_member)],
                                 stderr=subprocess.PIPE) for i in range(4)]
        outcomes += [(run.wait(timeout=60), run.stderr.read().decode()) for run in runs]
    if under_sanitizer():
        # pybind11's dispatcher lets the unwinding through with catch (abi::__forced_unwind&),
        # whose reference UBSan sees bound to no object: that unwinding carries none.
        outcomes = [(status, re.sub(r".*/pybind11\.h:\d+:\d+: runtime error: reference binding to "
                                    r"null pointer of type 'struct __forced_unwind'\n", "", errors))
                    for status, errors in outcomes]
    assert outcomes == [(0, "")] * len(outcomes)
