"""Shared fixtures: real genome files and crafted gzip inputs.

Provenance of the real genomes: Debian's package ``kleborate-examples`` ships four complete
Klebsiella pneumoniae assemblies (HS11286, Kp1084, MGH78578, NTUH-K2044) as
``/usr/share/doc/kleborate/examples/data/*.fna.xz``, about 5.5 MB of FASTA each. The fixture
recompresses them with ``gzip -6`` into build/test-data (see `kept`); no genome file is committed.
Every other input is made by the test that uses it, with Python's gzip and zlib modules.
"""
import concurrent.futures
import errno
import fcntl
import gzip
import hashlib
import inspect
import multiprocessing
import os
import shutil
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import zlib

import pytest

import gzip_craft

KLEBORATE_DATA = pathlib.Path("/usr/share/doc/kleborate/examples/data")
MIB = 1 << 20
REPO = pathlib.Path(__file__).resolve().parent.parent
NOBODY = 65534
FNA_BYTES = pathlib.Path(sys.executable).parent / "fna-bytes"
DRIVERS = REPO / "build" / "drivers"


def inflate_library():
    """The inflate library of the build under test, as `fna-bytes --version` names it."""
    out = subprocess.run([str(FNA_BYTES), "--version"], check=True, stdout=subprocess.PIPE, text=True).stdout
    return out.split("inflate library: ", 1)[1].strip()


INFLATE_LIBRARY = inflate_library()


# What differs between the interpreters (3.8 to 3.11) and the C++ libraries the suite runs with.

def random_bytes(rng, count):
    """`count` bytes from `rng`, the very bytes of Random.randbytes, which 3.8 lacks."""
    return rng.getrandbits(8 * count).to_bytes(count, "little") if count else b""


# How a worker thread that cannot start is worded: libstdc++ gives the error's text alone;
# libc++, linked into the manylinux wheels, puts what failed before it.
THREAD_START_FAILURES = {os.strerror(errno.EAGAIN), f"thread constructor failed: {os.strerror(errno.EAGAIN)}"}


def sigint_default():
    """A child's preexec_fn: a shell started in the background ignores SIGINT, its children
    inherit that, and an interpreter started so would never see Ctrl-C."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
# Only a build with ISA-L counts large files in pieces.
needs_isal = pytest.mark.skipif(not INFLATE_LIBRARY.startswith("ISA-L"),
                                reason=f"the build inflates with {INFLATE_LIBRARY}")


@pytest.fixture(scope="session")
def driver():
    """Finds a test driver of tests/drivers by name; `make test` builds them all first."""
    def find(name):
        path = DRIVERS / name
        if not path.exists():
            pytest.fail(f"{path} is missing: build the test drivers with `make drivers`")
        return path
    return find


def plan(driver, path, workers=4, *extra):
    """How the engine counts one file on `workers` workers, in split_plan's words: ["whole"], or
    ["pieces", N, "told", T, "counted", C, STATUS]."""
    out = subprocess.run([str(driver("split_plan")), str(path), str(workers), *extra], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    return out.stdout.split()


def gzip_dc_bytes(*paths):
    """The reference count: what `gzip -dc FILE... | wc -c` gives."""
    out = subprocess.run(
        f"gzip -dc {' '.join(map(str, paths))} | wc -c", shell=True, check=True,
        stdout=subprocess.PIPE,
    ).stdout
    return int(out)


# Inputs that take seconds to make are kept between runs: CI runs the suite on the source
# build, the wheels, a zlib build and under the sanitizers, over the same inputs, some at once.
TEST_DATA = REPO / "build" / "test-data"


def kept(recipe, fill):
    """A folder that fill(folder) wrote once for `recipe`, a text holding all that the contents
    depend on; kept in build/test-data under its digest, so a changed recipe makes a new one.
    A run that needs it while another makes it waits for that one. The tests read these files
    and never change them."""
    folder = TEST_DATA / hashlib.sha256(recipe.encode()).hexdigest()[:24]
    if folder.exists():
        return folder
    TEST_DATA.mkdir(parents=True, exist_ok=True)
    with open(folder.with_name(f"{folder.name}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not folder.exists():
            partial = folder.with_name(f"{folder.name}.partial")
            shutil.rmtree(partial, ignore_errors=True)
            partial.mkdir()
            fill(partial)
            os.rename(partial, folder)
    return folder


def recipe_of(maker):
    """What a maker's output depends on: a shell command's text, or a function's whole module
    and the crafting module it may call."""
    if isinstance(maker, str):
        return maker
    return inspect.getsource(inspect.getmodule(maker)) + inspect.getsource(gzip_craft)


@pytest.fixture(scope="session")
def genomes():
    """The four real assemblies as .fna.gz files (gzip -6)."""
    sources = sorted(KLEBORATE_DATA.glob("*.fna.xz"))
    assert len(sources) == 4, "install Debian's kleborate-examples (make test does)"
    command = "xz -dc {source} | gzip -6 > {target}"
    names = [source.name.replace(".fna.xz", ".fna.gz") for source in sources]

    def fill(folder):
        for source, name in zip(sources, names):
            subprocess.run(command.format(source=source, target=folder / name), shell=True, check=True)

    recipe = command + "".join(f"\n{s} {s.stat().st_size} {s.stat().st_mtime_ns}" for s in sources)
    folder = kept(recipe, fill)
    return [folder / name for name in names]


@pytest.fixture(scope="session")
def fasta(tmp_path_factory, genomes):
    """The four assemblies as one FASTA file of about 22 MB."""
    path = tmp_path_factory.mktemp("fasta") / "genomes.fna"
    with open(path, "wb") as out:
        for genome in genomes:
            out.write(gzip.decompress(genome.read_bytes()))
    return path


def make_streams(makers, fasta):
    """NAME.gz for every maker: a shell command over {src} (the FASTA file), or a function of the
    FASTA bytes; made once (see `kept`)."""
    def fill(folder):
        running = []
        for name, maker in makers.items():
            path = folder / (name + ".gz")
            if callable(maker):
                path.write_bytes(maker(fasta.read_bytes()))
            else:
                # The makers are the system's own tools: a sanitizer runtime preloaded for the
                # module under test is none of their business.
                running.append(subprocess.Popen(maker.format(src=fasta), shell=True, stdout=open(path, "wb"),
                                                env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}))
        for process in running:
            assert process.wait() == 0

    recipe = hashlib.sha256(fasta.read_bytes()).hexdigest() + "".join(
        f"\n{name}: {recipe_of(maker)}" for name, maker in makers.items())
    folder = kept(recipe, fill)
    return {name: folder / (name + ".gz") for name in makers}


def zeros_member(path, size):
    """One gzip member of `size` zero bytes, written in a few MiB without holding it."""
    block = MIB
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    # After a full flush the compressor forgets its history, so every later block of zeros
    # compresses to the same bytes: compress one and repeat it.
    first = deflate.compress(bytes(block)) + deflate.flush(zlib.Z_FULL_FLUSH)
    repeat = deflate.compress(bytes(block)) + deflate.flush(zlib.Z_FULL_FLUSH)
    assert repeat == deflate.compress(bytes(block)) + deflate.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    zero_block = bytes(block)
    with open(path, "wb") as out:
        out.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        out.write(first)
        for _ in range(size // block - 1):
            out.write(repeat)
        out.write(deflate.compress(bytes(size % block)) + deflate.flush(zlib.Z_FINISH))
        for _ in range(size // block):
            crc = zlib.crc32(zero_block, crc)
        crc = zlib.crc32(bytes(size % block), crc)
        out.write(crc.to_bytes(4, "little") + (size % (1 << 32)).to_bytes(4, "little"))


@pytest.fixture
def sized_files(tmp_path):
    """Six gzip files, each of its own uncompressed size: {name: size}, in no order of size."""
    sizes = {str(tmp_path / f"g{i}.fna.gz"): 5000 * k for i, k in enumerate([3, 1, 6, 2, 5, 4])}
    for name, size in sizes.items():
        pathlib.Path(name).write_bytes(gzip_craft.member(b"ACGT\n" * (size // 5)))
    return sizes


# Sequences that a user hands over as they come from pandas and NumPy: a Series' item i (paths[i])
# is the one labelled i, which in these stands elsewhere or nowhere.
SEQUENCE_KINDS = ["filtered Series", "sorted Series", "string-indexed Series", "str array", "bytes array",
                  "tuple"]


def as_sequence(kind, sizes):
    """The names of `sizes` ({name: size}) as a sequence of `kind`."""
    import numpy
    import pandas
    table = pandas.DataFrame({"path": list(sizes), "size": list(sizes.values())})
    if kind == "filtered Series":
        return table[table.index % 2 == 1].path  # labelled 1, 3, 5
    if kind == "sorted Series":
        return table.sort_values("size").path
    if kind == "string-indexed Series":
        return pandas.Series(list(sizes), index=[f"genome {i}" for i in range(len(sizes))])
    if kind == "str array":
        return numpy.array(list(sizes))
    if kind == "bytes array":
        return numpy.array([os.fsencode(name) for name in sizes])
    assert kind == "tuple"
    return tuple(reversed(sizes))


@pytest.fixture
def public_tmp():
    """A temporary folder that user nobody may enter (pytest's own are for their owner only)."""
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        yield pathlib.Path(folder)


def in_child_as_nobody(function, *args):
    """Runs function(*args) in a child process that, if this is root, has become user and group
    nobody (root reads every file and ignores process limits); returns what it returns.

    The child is forked by a fork server, a fresh interpreter of this one's: nobody may not be
    able to reach the interpreter to start one, and the suite's own process may not fork, since
    it has threads (distributed's, once a cluster has run) that a fork can catch holding a lock."""
    context = multiprocessing.get_context("forkserver")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as child:
        return child.submit(as_nobody, function, *args).result()


def as_nobody(function, *args):
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return function(*args)


# Defines threads(): the threads of the process, once the joined ones are gone from /proc. A
# joined thread can linger there for a moment after pthread_join has returned (the kernel
# wakes the joiner before it has removed the thread), which no join can prevent.
SETTLED_THREADS = """
import os as _os, time as _time
def threads():
    deadline = _time.monotonic() + 2
    while len(_os.listdir('/proc/self/task')) > 1 and _time.monotonic() < deadline:
        _time.sleep(0.001)
    return len(_os.listdir('/proc/self/task'))
"""
exec(SETTLED_THREADS)
threads_now = threads  # noqa: F821 (defined by the exec above)

# A child that counts the files of argv[2:] on argv[1] threads until it is interrupted, then
# says how many threads it has left.
COUNT_UNTIL_INTERRUPTED = SETTLED_THREADS + (
    "import sys, _fast_reader\n"
    "print('counting', flush=True)\n"
    "try:\n"
    "    _fast_reader.uncompressed_bytes(sys.argv[2:], int(sys.argv[1]))\n"
    "except KeyboardInterrupt:\n"
    "    print('interrupted', threads(), flush=True)\n")


def assert_ctrl_c_ends_the_call_promptly(paths, threads, under_way=lambda child: time.sleep(0.5), timeout=20):
    """Counts `paths` in a child, sends it SIGINT once `under_way(child)` returns, and checks
    that the call ends within a fraction of a second with every worker joined."""
    child = subprocess.Popen([sys.executable, "-c", COUNT_UNTIL_INTERRUPTED, str(threads), *map(str, paths)],
                             stdout=subprocess.PIPE, text=True, preexec_fn=sigint_default)
    try:
        assert child.stdout.readline() == "counting\n"
        under_way(child)
        assert child.poll() is None, "the count ended before it was interrupted"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=timeout)
        assert time.monotonic() - sent < 2  # a fraction of a second, with room for a busy machine
        assert out == "interrupted 1\n"  # every worker joined
    finally:
        child.kill()


def under_sanitizer():
    """True when a sanitizer runtime is loaded, which changes how memory is used."""
    with open("/proc/self/maps") as maps:
        return any(name in maps.read() for name in ("libasan", "libtsan"))
