"""The fast_reader package: per-file counts and statuses, its arguments, progress, cancelling."""
import csv
import importlib.metadata
import io
import os
import pydoc
import re
import signal
import subprocess
import sys
import threading
import time

import pytest
import tqdm

import _fast_reader
import fast_reader
import fast_reader.distributed
from fast_reader import FileCount, Status, _engine
from conftest import INFLATE_LIBRARY, SETTLED_THREADS, sigint_default
from gzip_craft import TEXT, member


@pytest.fixture
def every_class(tmp_path, genomes):
    """(path, status) for a file of each kind, as str, bytes and pathlib.Path, in no sorted order."""
    good = member(TEXT)
    wrong_crc = bytearray(good)
    wrong_crc[-8] ^= 0xFF
    made = {
        "truncated.gz": (good[: len(good) // 2], Status.TRUNCATED),
        "wrong_crc.gz": (bytes(wrong_crc), Status.CORRUPT),
        "plain.txt": (TEXT, Status.NOT_GZIP),
        "empty.gz": (b"", Status.NOT_GZIP),
        "two members.gz": (good + member(b"ACGT\n"), Status.WHOLE),
    }
    for name, (contents, _) in made.items():
        (tmp_path / name).write_bytes(contents)
    (tmp_path / "directory").mkdir()
    return [
        (str(genomes[2]), Status.WHOLE),
        (tmp_path / "truncated.gz", Status.TRUNCATED),
        (os.fsencode(tmp_path / "missing"), Status.CANNOT_OPEN),
        (str(tmp_path / "plain.txt"), Status.NOT_GZIP),
        (str(tmp_path / "directory"), Status.READ_ERROR),
        (genomes[0], Status.WHOLE),
        (str(tmp_path / "wrong_crc.gz"), Status.CORRUPT),
        (str(tmp_path / "empty.gz"), Status.NOT_GZIP),
        (os.fsencode(tmp_path / "two members.gz"), Status.WHOLE),
        (str(genomes[0]), Status.WHOLE),
    ]


@pytest.mark.parametrize("threads,verify", [(1, False), (4, False), (0, True)])
def test_each_file_in_list_order_with_the_modules_count(every_class, threads, verify):
    paths = [path for path, _ in every_class]
    counts = fast_reader.count_files(paths, threads, verify=verify)
    assert [type(c) for c in counts] == [FileCount] * len(paths)
    assert [c.path for c in counts] == paths  # the very objects given
    assert [c.status for c in counts] == [status for _, status in every_class]
    assert [c.bytes for c in counts] == [_fast_reader.uncompressed_bytes([p]) for p in paths]
    assert all((c.message == "") == (c.status is Status.WHOLE) for c in counts)
    total = fast_reader.uncompressed_bytes(paths, threads)
    assert total == sum(c.bytes for c in counts) == _fast_reader.uncompressed_bytes(paths, threads)


def paths_generator():
    yield "genome.fna.gz"


# (arguments, the package's error and its words, whether the module refuses them too)
REFUSED = [
    (("genome.fna.gz",), {}, TypeError, "paths must be a sequence of file names, not a single str", True),
    ((b"genome.fna.gz",), {}, TypeError, "paths must be a sequence of file names, not a single bytes", True),
    ((iter([]),), {}, TypeError, r"paths must be a sequence .* not list_iterator", True),
    ((paths_generator(),), {}, TypeError, r"paths must be a sequence .* not generator", True),
    (({"a.gz", "b.gz"},), {}, TypeError, r"paths must be a sequence .* not set", True),
    ((["a.gz", None],), {}, TypeError, r"paths\[1\] must be a str, bytes or os.PathLike, not NoneType", True),
    ((["bad\0name"],), {}, ValueError, r"paths\[0\] has a NUL byte", True),
    (([b"bad\0name"],), {}, ValueError, r"paths\[0\] has a NUL byte", True),
    (([], -1), {}, ValueError, r"threads must be 0 \(one per CPU\) to 4294967295, not -1", True),
    (([], 2**32), {}, ValueError, "threads must be .* not 4294967296", True),
    (([], 1.5), {}, TypeError, "threads must be an int, not float", True),
    (([], "8"), {}, TypeError, "threads must be an int, not str", True),
    (([], True), {}, TypeError, "threads must be an int, not bool", False),  # the module takes it as 1
    (([],), {"progress": "yes"}, TypeError, "progress must be None, True, False or a callable, not str", False),
    (([],), {"verify": "yes"}, TypeError, "verify must be True or False, not str", False),
]


@pytest.mark.parametrize("args,kwargs,error,words,module_refuses", REFUSED)
def test_arguments_are_refused_in_the_packages_own_words(args, kwargs, error, words, module_refuses):
    if module_refuses:  # with the binding library's own TypeError, as its signature says
        with pytest.raises(TypeError, match="incompatible function arguments"):
            _fast_reader.uncompressed_bytes(*args)
    for function in (fast_reader.count_files, fast_reader.uncompressed_bytes, fast_reader.sequence_stats):
        if "verify" in kwargs and function is not fast_reader.count_files:
            continue
        with pytest.raises(error, match=words) as refused:
            function(*args, **kwargs)
        assert "incompatible function arguments" not in str(refused.value)


@pytest.mark.parametrize("change", [list.clear, list.reverse, lambda names: names.insert(0, "missing.gz"),
                                    lambda names: names.pop(0)],
                         ids=["clear", "reverse", "insert", "remove"])
def test_each_result_keeps_the_path_it_was_counted_for(tmp_path, genomes, change):
    missing = str(tmp_path / "missing.gz")
    paths = [str(genomes[0]), missing, str(genomes[1])]
    given = list(paths)
    # The callback is called once more at the end, before the call returns: the list changes
    # after every file is counted, while the results are put together.
    counts = fast_reader.count_files(paths, 2, progress=lambda *figures: paths and change(paths))
    assert [(c.path, c.status) for c in counts] == [(given[0], Status.WHOLE), (missing, Status.CANNOT_OPEN),
                                                    (given[2], Status.WHOLE)]
    assert counts[1].bytes == 0


def test_status_is_its_word_for_sorting_grouping_and_writing():
    statuses = [Status.TRUNCATED, Status.WHOLE, Status.CORRUPT, Status.WHOLE]
    assert sorted(statuses) == [Status.CORRUPT, Status.TRUNCATED, Status.WHOLE, Status.WHOLE]
    assert Status.WHOLE == "whole" and isinstance(Status.NOT_GZIP, str)
    assert (str(Status.TRUNCATED), f"{Status.TRUNCATED}") == ("truncated", "truncated")
    written = io.StringIO()
    csv.writer(written).writerow(statuses)
    assert written.getvalue() == "truncated,whole,corrupt,whole\r\n"
    assert {word: Status(word) for word in ("whole", "not_gzip")} == {"whole": Status.WHOLE,
                                                                     "not_gzip": Status.NOT_GZIP}


@pytest.mark.parametrize("module,public", [
    (fast_reader, ["FileCount", "ProgressCallback", "SequenceStats", "Status", "StrOrBytesPath", "count_files",
                   "inflate_library", "sequence_stats", "uncompressed_bytes"]),
    (fast_reader.distributed, ["DEFAULT_BATCH_SIZE", "count_files", "sequence_stats", "uncompressed_bytes"]),
], ids=["fast_reader", "distributed"])
def test_help_and_dir_show_the_public_names_alone(module, public):
    assert sorted(module.__all__) == public
    assert set(dir(module)) - {"__version__"} == set(public)
    shown = pydoc.render_doc(module, renderer=pydoc.plaintext)
    for name in public:
        assert re.search(rf"\b{name}\b", shown), name
    for hidden in ("Any = ", "Union = ", "Sequence = ", "TYPE_CHECKING", "count_batch", "_checked", "ForwardRef"):
        assert hidden not in shown, hidden


def test_a_file_counts_fields_show_their_types_as_written():
    shown = pydoc.render_doc(FileCount, renderer=pydoc.plaintext)
    assert "ForwardRef" not in shown
    if sys.version_info >= (3, 9):  # 3.8's help() shows no annotations of a named tuple
        for field in ("path: Union[str, bytes, os.PathLike]", "bytes: int", "status: fast_reader.Status",
                      "message: str"):
            assert field in shown  # on one line, or (3.13) one a line


def test_import_leaves_typing_for_when_it_is_asked_for():
    # typing takes longer to import than the rest of the package; only help() of a name made
    # from it needs it. Compared with the bare interpreter's modules, which site's .pth files add to.
    modules = "import sys; before = set(sys.modules); import fast_reader; print(*sorted(set(sys.modules) - before))"
    added = subprocess.run([sys.executable, "-c", modules], check=True, capture_output=True, text=True).stdout.split()
    assert "fast_reader" in added and "typing" not in added
    later = "import fast_reader, sys; fast_reader.count_files([]); print('typing' in sys.modules, fast_reader.StrOrBytesPath)"
    shown = subprocess.run([sys.executable, "-c", later], check=True, capture_output=True, text=True).stdout
    assert shown == "False typing.Union[str, bytes, os.PathLike]\n"


def test_version_and_inflate_library_are_those_of_the_build():
    assert fast_reader.__version__ == importlib.metadata.version("fast-reader")
    assert fast_reader.inflate_library == INFLATE_LIBRARY  # as fna-bytes --version names it
    assert re.fullmatch(r"(ISA-L|zlib) \d+\.\d+\.\d+.*", fast_reader.inflate_library)


def feed_slowly(fifo, data):
    """Writes `data` into `fifo` in small pieces, from a thread of this process."""
    with open(fifo, "wb", buffering=0) as f:
        for start in range(0, len(data), 16384):
            f.write(data[start:start + 16384])
            time.sleep(0.002)


@pytest.mark.timeout(60)
def test_progress_is_reported_on_the_calling_thread_and_ends_at_the_totals(tmp_path, genomes):
    # The FIFOs are fed by threads of this very process, which can only run while the call
    # lets go of the interpreter lock; they make the call last long enough for many reports.
    fifos = [str(tmp_path / f"{i}.fifo") for i in range(3)]
    data = genomes[0].read_bytes()
    feeders = []
    for fifo in fifos:
        os.mkfifo(fifo)
        feeders.append(threading.Thread(target=feed_slowly, args=(fifo, data)))
        feeders[-1].start()
    paths = [*fifos, str(genomes[1]), str(tmp_path / "missing")]
    reports, callers = [], set()

    def report(files_done, files_total, bytes_done):
        reports.append((files_done, files_total, bytes_done))
        callers.add(threading.get_ident())

    try:
        counts = fast_reader.count_files(paths, 2, progress=report)
    finally:
        for feeder in feeders:
            feeder.join(timeout=30)
    total = sum(c.bytes for c in counts)
    assert total == _fast_reader.uncompressed_bytes([genomes[0]] * 3 + [genomes[1]])
    assert len(reports) > 2
    assert callers == {threading.get_ident()}
    assert {files_total for _, files_total, _ in reports} == {len(paths)}
    for earlier, later in zip(reports, reports[1:]):
        assert later[0] >= earlier[0] and later[2] >= earlier[2]
    assert reports[-1] == (len(paths), len(paths), total)


def test_progress_false_is_silent_and_a_bar_is_drawn_with_tqdm(genomes, capsys):
    paths = [str(g) for g in genomes]
    assert fast_reader.count_files(paths, progress=False) == fast_reader.count_files(paths)
    assert capsys.readouterr() == ("", "")
    total = fast_reader.uncompressed_bytes(paths, progress=True)
    assert total == _fast_reader.uncompressed_bytes(paths)
    last_drawn = capsys.readouterr().err.rsplit("\r", 1)[-1]
    assert last_drawn.startswith("100%|")
    assert f"| 4/4 files, {total / 2**20:.3g} MiB at " in last_drawn  # 21.5 MiB at ...
    assert last_drawn.rstrip().endswith("<00:00]")


@pytest.mark.parametrize("count,shown", [(0, "0 B"), (999, "999 B"), (1000, "0.977 KiB"), (1536, "1.5 KiB"),
                                         (23_500_000, "22.4 MiB"), (3_460_882_067, "3.22 GiB")])
def test_the_bar_gives_sizes_in_powers_of_1024_as_fna_bytes_h(count, shown):
    assert fast_reader._binary_size(count) == shown


def test_the_bar_fills_by_compressed_bytes_and_time_left_goes_by_them(capsys):
    # Nearly every file done but a tenth of the bytes: the large files are still being read.
    with fast_reader._ProgressBar() as bar:
        bar(400, 406, 5 * 2**30, 100, 1000)
    drawn = capsys.readouterr().err.rsplit("\r", 1)[-1]
    assert re.match(r" 10%\|.*\| 400/406 files, 5 GiB at .* \[\d\d:\d\d<\d\d:\d\d\]", drawn), drawn
    with fast_reader._ProgressBar() as bar:  # with nothing sized (one thread, FIFOs) by the files
        bar(203, 406, 0, 0, 0)
    assert re.match(r" 50%\|.*\| 203/406 files, 0 B at .*<\?\]", capsys.readouterr().err.rsplit("\r", 1)[-1])


@pytest.mark.timeout(60)
def test_the_engine_reports_the_compressed_bytes_of_the_sized_files(tmp_path, genomes):
    # A FIFO fed slowly keeps the call going for many reports; it is not sized, as it has no size.
    fifo = str(tmp_path / "slow.fifo")
    os.mkfifo(fifo)
    feeder = threading.Thread(target=feed_slowly, args=(fifo, genomes[0].read_bytes()))
    feeder.start()
    paths = [fifo, str(genomes[1]), str(tmp_path / "missing"), str(genomes[2])]
    sized = os.path.getsize(genomes[1]) + os.path.getsize(genomes[2])
    reports = []
    try:
        counts = _engine.count_files(paths, 2, lambda *figures: reports.append(figures))
    finally:
        feeder.join(timeout=30)
    assert len(reports) > 2
    assert {compressed_total for *_, compressed_total in reports} <= {0, sized}
    for earlier, later in zip(reports, reports[1:]):
        assert earlier[3] <= later[3] <= later[4]  # done, of the total once it is known
    assert reports[-1] == (4, 4, sum(count for count, _, _ in counts), sized, sized)
    # One worker's plan sizes nothing.
    reports.clear()
    _engine.count_files([str(g) for g in genomes], 1, lambda *figures: reports.append(figures))
    assert {figures[3:] for figures in reports} == {(0, 0)}


def test_progress_bar_without_tqdm_says_how_to_install_it(monkeypatch, genomes):
    # None in sys.modules makes the import fail as it fails when tqdm is not installed.
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    with pytest.raises(ImportError, match=r"install it with pip install tqdm$"):
        fast_reader.count_files([str(genomes[0])], progress=True)
    assert fast_reader.uncompressed_bytes([str(genomes[0])]) == _fast_reader.uncompressed_bytes(
        [str(genomes[0])])


# Counts an endless /dev/zero on every worker until the callback raises or Ctrl-C comes, then
# says what ended it and how many threads are left.
ENDLESS = SETTLED_THREADS + """
import sys, fast_reader, tqdm
tqdm.tqdm.monitor_interval = 0  # no monitor thread of tqdm's own to be counted
class Enough(Exception):
    pass
def raise_on_third(files_done, files_total, bytes_done, calls=[]):
    calls.append(bytes_done)
    if len(calls) == 3:
        raise Enough(bytes_done)
progress = {"raises": raise_on_third, "bar": True, "none": None}[sys.argv[1]]
print('counting', flush=True)
try:
    getattr(fast_reader, sys.argv[2])(['/dev/zero'] * 8, 4, progress=progress)
except (Enough, KeyboardInterrupt) as error:
    print(type(error).__name__, threads(), flush=True)
"""


@pytest.mark.timeout(30)
@pytest.mark.parametrize("function", ["count_files", "sequence_stats"])
@pytest.mark.parametrize("progress,interrupt,ended_by", [
    ("raises", False, "Enough"),
    ("bar", True, "KeyboardInterrupt"),
    ("none", True, "KeyboardInterrupt"),
])
def test_a_raising_callback_or_ctrl_c_cancels_and_joins_every_worker(progress, interrupt, ended_by, function):
    proc = subprocess.Popen([sys.executable, "-c", ENDLESS, progress, function], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=sigint_default)
    try:
        assert proc.stdout.readline() == "counting\n"
        if interrupt:
            time.sleep(0.5)
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
        assert out == f"{ended_by} 1\n", err  # the interpreter's thread alone is left
        if progress == "bar":
            assert "/8 files, " in err  # the bar was drawn, and it was closed on the way out
    finally:
        proc.kill()

