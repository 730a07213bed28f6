"""The fna-bytes command, run as the shell runs it.

Inputs are the real genomes of conftest and files made here with Python's gzip module; the sizes
for -H are checked against `du -h --apparent-size` on sparse files of those sizes.
"""
import csv
import importlib.metadata
import io
import json
import lzma
import os
import pty
import re
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

import _fast_reader
import fast_reader
from conftest import FNA_BYTES, MIB
from gzip_craft import TEXT, member, wrong_crc


def run(*args, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([FNA_BYTES, *map(str, args)], timeout=120, **kwargs)


def module_count(*paths):
    return _fast_reader.uncompressed_bytes([str(p) for p in paths])


# (name, contents or None for no file, "dir" for a directory, the message after "PATH: ")
PROBLEMS = [
    ("missing", None, "No such file or directory"),
    ("directory", "dir", "read error: Is a directory"),
    ("truncated", member(TEXT)[: len(member(TEXT)) // 2], "unexpected end of file"),
    ("wrong_crc", wrong_crc(TEXT), "corrupt data: incorrect data check"),
    ("invalid_block_type", b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00",
     "corrupt data: invalid block type"),
    # A failed download and a stray file of another format: counted as zlib passes them through.
    ("empty_download", b"", "not in gzip format, counted as its own length"),
    ("genome.fna.xz", lzma.compress(TEXT), "not in gzip format, counted as its own length"),
]


def make(path, contents):
    if contents == "dir":
        path.mkdir()
    elif contents is not None:
        path.write_bytes(contents)
    return path


@pytest.fixture
def mixed(tmp_path, genomes):
    """Good and bad files, in an order that is neither sorted nor the order they were made in."""
    good = [make(tmp_path / "not gzip.txt", TEXT), make(tmp_path / "empty.gz", b""),
            make(tmp_path / "two members.gz", member(TEXT) + member(b"ACGT\n"))]
    bad = [make(tmp_path / name, contents) for name, contents, _ in PROBLEMS]
    return [genomes[2], bad[2], good[0], genomes[0], bad[0], good[2], bad[3], genomes[3],
            good[1], bad[1], bad[4], genomes[1], genomes[0]]


@pytest.mark.parametrize("threads", ["1", "3", "0"])
def test_total_and_listing_are_the_modules_in_input_order(mixed, threads):
    total = run("-j", threads, *mixed)
    assert total.stdout == f"{module_count(*mixed)}\n".encode()
    listing = run("-j", threads, "-l", *mixed)
    expected = [f"{module_count(p)}\t{p}" for p in mixed] + [f"{module_count(*mixed)}\ttotal"]
    assert listing.stdout.decode().splitlines() == expected
    assert total.returncode == listing.returncode == 1


def test_good_files_exit_0_quietly(genomes):
    result = run(*genomes)
    assert (result.returncode, result.stderr) == (0, b"")
    assert int(result.stdout) == module_count(*genomes)


@pytest.mark.parametrize("name,contents,message", PROBLEMS, ids=[p[0] for p in PROBLEMS])
def test_each_problem_is_reported_with_its_path(tmp_path, genomes, name, contents, message):
    bad = make(tmp_path / name, contents)
    result = run(genomes[0], bad, genomes[1])
    assert result.returncode == 1
    assert result.stderr.decode() == f"fna-bytes: {bad}: {message}\n"
    # The total is still printed, and counts what the module counts.
    assert int(result.stdout) == module_count(genomes[0], bad, genomes[1])


# (name as bytes, how it is named on standard error)
QUOTED_NAMES = [
    (b"plain name.gz", "plain name.gz"),
    ("gr\u00fcn-\u00e9t\u00e9.gz".encode(), "gr\u00fcn-\u00e9t\u00e9.gz"),
    (b"a\nb", "'a'$'\\n''b'"),
    (b"\nfna-bytes: every file read whole\x1b[2J", "''$'\\n''fna-bytes: every file read whole'$'\\033''[2J'"),
    (b"tab\t", "'tab'$'\\t'"),
    (b"it's\r", "'it'\\''s'$'\\r'"),
    (b"latin1-\xe9\xff.gz", "'latin1-'$'\\351\\377''.gz'"),
    (b"c1-\xc2\x85", "'c1-'$'\\302\\205'"),
    (b"overlong-\xc0\xaf", "'overlong-'$'\\300\\257'"),
]


@pytest.mark.parametrize("name,shown", QUOTED_NAMES)
def test_names_that_could_drive_the_terminal_are_quoted_on_stderr(tmp_path, name, shown):
    result = subprocess.run([FNA_BYTES, b"-l", name], capture_output=True, cwd=tmp_path, timeout=60)
    assert result.stderr.decode() == f"fna-bytes: {shown}: No such file or directory\n"
    # The listing keeps the name byte for byte.
    assert result.stdout == b"0\t" + name + b"\n0\ttotal\n"


# Whole MiBs of data, so that zlib's last 1 MiB read fills just before the cut.
@pytest.mark.timeout(60)
@pytest.mark.parametrize("through", ["file", "pipe"])
@pytest.mark.parametrize("cut", range(1, 9))
@pytest.mark.parametrize("mib", [1, 2])
def test_a_trailer_cut_at_whole_mib_is_reported(tmp_path, mib, cut, through):
    data = (TEXT * 2)[: mib * MIB]
    stream = member(data)[:-cut]
    if through == "file":
        result = run(make(tmp_path / "cut.gz", stream))
        name = tmp_path / "cut.gz"
    else:
        result = run("/dev/stdin", input=stream)
        name = "/dev/stdin"
    assert result.stderr.decode() == f"fna-bytes: {name}: unexpected end of file\n"
    assert (result.returncode, int(result.stdout)) == (1, len(data))


@pytest.fixture(scope="module")
def many(tmp_path_factory):
    """20,000 names over 200 small files, some with blanks and one with a newline in its name."""
    folder = tmp_path_factory.mktemp("many")
    files = []
    for i in range(200):
        name = f"genome {i}.fna.gz" if i % 3 else f"genome_{i}.fna.gz"
        files.append(make(folder / name, member(b"ACGT" * i)))
    newline_name = make(folder / "new\nline.fna.gz", member(b"ACGT" * 1000))
    return [str(f) for f in files] * 100, str(newline_name)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("separator,from_stdin", [("\n", False), ("\n", True), ("\0", False),
                                                   ("\0", True)])
def test_files_from_a_list(tmp_path, many, separator, from_stdin):
    names, newline_name = many
    if separator == "\0":
        names = names[:-1] + [newline_name]
    # A blank line is skipped, and the last name needs no separator after it.
    text = separator.join(names[:10] + [""] + names[10:])
    args = ["-0"] if separator == "\0" else []
    first = names[0]
    if from_stdin:
        result = run("-l", *args, first, "--files-from", "-", input=os.fsencode(text))
    else:
        listing = tmp_path / "names"
        listing.write_bytes(os.fsencode(text))
        result = run("-l", *args, first, "--files-from", listing)
    assert result.returncode == 0, result.stderr
    # FILE operands come first, then the names from the list, in their order.
    out = result.stdout.decode()
    assert len(names) == 20_000 and out.count("\t") == 1 + 20_000 + 1
    assert out.startswith(f"{module_count(first)}\t{first}\n")
    assert out.endswith(f"{module_count(names[-1])}\t{names[-1]}\n"
                        f"{module_count(first, *names)}\ttotal\n")


@pytest.mark.parametrize("format_args", [[], ["-l"], ["--format=tsv"], ["--format=json"]])
@pytest.mark.parametrize("from_stdin", [False, True])
def test_a_list_of_nul_ended_names_without_0_is_refused(tmp_path, genomes, format_args, from_stdin):
    # As find -print0 writes it, after one name on a line of its own: read by lines, the names
    # keep their NUL bytes, and the system would open only what comes before the first one.
    text = b"tidy.gz\n" + b"".join(os.fsencode(genome) + b"\0" for genome in genomes)
    if from_stdin:
        listing, result = "-", run(*format_args, "--files-from", "-", input=text)
    else:
        listing = tmp_path / "names"
        listing.write_bytes(text)
        result = run(*format_args, "--files-from", listing)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == (f"fna-bytes: {listing}:2: a file name cannot contain a NUL "
                                      "byte (NUL-ended names need -0)\n")


@pytest.mark.parametrize("args,message", [
    ([], "no file given"),
    (["--bogus", "x"], "unrecognized option '--bogus'"),
    (["-q", "x"], "invalid option -- 'q'"),
    (["x", "-j"], "option requires an argument -- 'j'"),
    (["-j", "many", "x"], "invalid thread count 'many'"),
    (["-j", "-1", "x"], "invalid thread count '-1'"),
    (["-j", "4294967296", "x"], "invalid thread count '4294967296'"),
    (["-0", "x"], "-0 needs --files-from"),
    (["--files-from", "/nonexistent/list"], "/nonexistent/list: No such file or directory"),
    (["--format=xml", "x"], "invalid format 'xml' (plain, tsv or json)"),
    (["-H", "--format=json", "x"], "-h (-H) is for --format=plain only"),
    (["-h", "--format=tsv", "x"], "-h (-H) is for --format=plain only"),
    (["-", "--files-from", "-"], "standard input ('-') can be read only once"),
    (["--files-from", "-", "-"], "standard input ('-') can be read only once"),
    (["-", "x", "-"], "standard input ('-') can be read only once"),
])
def test_usage_errors_exit_2_with_a_hint(args, message):
    # Before any input is read: standard input holds gzip data, which read as a list of names
    # would be refused for its NUL bytes.
    result = run(*args, input=member(TEXT))
    assert result.returncode == 2
    assert result.stdout == b""
    hint = "" if args == ["--files-from", "/nonexistent/list"] else "Try 'fna-bytes --help' for more information.\n"
    assert result.stderr.decode() == f"fna-bytes: {message}\n{hint}"


def test_help_and_version_go_to_stdout():
    help_run = run("--help")
    assert (help_run.returncode, help_run.stderr) == (0, b"")
    assert help_run.stdout.startswith(b"Usage: fna-bytes [OPTION]... [FILE]...\n")
    for option in ("--per-file", "--human-readable", "--threads", "--files-from", "--null",
                   "--progress", "--no-progress", "--format"):
        assert option.encode() in help_run.stdout

    version_run = run("--version")
    assert (version_run.returncode, version_run.stderr) == (0, b"")
    name_line, library_line = version_run.stdout.decode().splitlines()
    assert name_line == f"fna-bytes {importlib.metadata.version('fast-reader')}"
    assert re.fullmatch(r"inflate library: \S.*", library_line)


# Each is a trap for a parser: separators, line ends, escapes, JSON, options, bytes not UTF-8.
AWKWARD_NAMES = [
    b"tab\tname.gz", b"new\nline.gz", b"carriage\rreturn.gz", b"back\\slash.gz",
    b"backslash then t \\t.gz", b"control \x01 \x1f.gz", b"caf\xc3\xa9 \xf0\x9f\xa7\xac.gz",
    b"not utf-8 \xff\xfe.gz", b"overlong \xc0\xaf.gz", b"cut short \xe2\x82.gz",
    b"encoded surrogate \xed\xa0\x80.gz", b"above U+10FFFF \xf4\x90\x80\x80.gz",
    b"forged\t1\twhole\t\nforged.gz", b'forged", "bytes": 1}\n{"path": "forged.gz',
    b"-leading-dash.gz", b"--format=plain.gz",
]


@pytest.fixture
def awkward(tmp_path):
    """The awkward names as files of different sizes, then a truncated and a missing one."""
    folder = os.fsencode(tmp_path)
    paths = []
    for size, name in enumerate(AWKWARD_NAMES):
        paths.append(folder + b"/" + name)
        with open(paths[-1], "wb") as f:
            f.write(member(TEXT[: 1000 * size]))
    paths.append(folder + b"/truncated.gz")
    with open(paths[-1], "wb") as f:
        f.write(member(TEXT)[: len(member(TEXT)) // 2])
    paths.append(folder + b"/missing.gz")
    return paths


def unescape(field):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[m.group(1)], field)


@pytest.mark.parametrize("from_list", [False, True])
def test_tsv_and_json_parse_back_to_every_name(tmp_path, awkward, from_list):
    if from_list:  # NUL-ended names reach the command untouched by a shell or option parser
        listing = tmp_path / "names"
        listing.write_bytes(b"\0".join(awkward))
        names_args = ["-0", "--files-from", listing]
    else:
        names_args = ["--", *map(os.fsdecode, awkward)]
    expected = [(os.fsencode(c.path), c.bytes, c.status.value, c.message)
                for c in fast_reader.count_files(awkward)]
    assert {status for _, _, status, _ in expected} == {"whole", "truncated", "cannot_open"}

    tsv = run("--format=tsv", *names_args)
    assert tsv.returncode == 1
    rows = list(csv.reader(io.StringIO(tsv.stdout.decode("utf-8", "surrogateescape"), newline=""),
                           delimiter="\t", quoting=csv.QUOTE_NONE))
    assert rows[0] == ["path", "bytes", "status", "message"]
    assert [(os.fsencode(unescape(path)), int(count), fast_reader.Status(status).value, unescape(message))
            for path, count, status, message in rows[1:]] == expected

    listed = run("--format=json", *names_args)
    assert listed.returncode == 1
    lines = listed.stdout.split(b"\n")
    assert lines[-1] == b""
    objects = [json.loads(line) for line in lines[:-1]]
    assert objects[-1] == {"total": sum(count for _, count, _, _ in expected)}
    assert [(os.fsencode(o["path"]), o["bytes"], o["status"], o["message"])
            for o in objects[:-1]] == expected
    # Every name that is UTF-8 is written as it is, not escaped.
    assert "caf\u00e9 \U0001f9ec".encode() in listed.stdout


def test_format_plain_is_the_usual_output(genomes):
    assert run("--format=plain", "-l", *genomes).stdout == run("-l", *genomes).stdout
    assert run("--format", "plain", *genomes).stdout == run(*genomes).stdout


# Around every step from one unit to the next, where rounding up carries over.
HUMAN_SIZES = [0, 1, 1023, 1024, 1025, 1536, 10239, 10240, 10241, 102399, 1048575, 1048576,
               1048577, 9 * MIB + 943718, 10 * MIB + 1, 1023 * MIB + 1]


@pytest.mark.timeout(120)
def test_human_readable_sizes_are_du_h(tmp_path):
    # Sparse files that are not gzip: counted as their own length, and du knows that length too.
    paths = []
    for size in HUMAN_SIZES:
        path = tmp_path / f"{size}.bin"
        with open(path, "wb") as f:
            f.truncate(size)
        paths.append(str(path))
    ours = run("-H", "-l", *paths)
    du = subprocess.run(["du", "-h", "-c", "--apparent-size", *paths], check=True,
                        stdout=subprocess.PIPE)
    assert ours.stdout.decode() == du.stdout.decode()
    assert run("-h", "-l", *paths).stdout == ours.stdout  # as du -h, df -h and ls -h
    assert run("-H", paths[-1]).stdout == du.stdout.splitlines()[-2].split(b"\t")[0] + b"\n"


def write_slowly(fifo, hold):
    """Feeds a FIFO that the command reads: opens it, waits `hold` seconds, writes, closes."""
    with open(fifo, "wb") as f:
        time.sleep(hold)
        f.write(member(TEXT))


def read_all(fd, deadline):
    seen = b""
    while time.monotonic() < deadline and select.select([fd], [], [], 0.2)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the other end is closed
            break
        if not chunk:
            break
        seen += chunk
    return seen


@pytest.mark.timeout(60)
@pytest.mark.parametrize("on_terminal,args,hold,shown", [
    (True, [], 1.0, True),
    (True, [], 0.25, False),  # a quick run leaves no trace...
    (True, ["--progress"], 0.25, True),  # ...unless asked for
    (True, ["--no-progress"], 1.0, False),
    (False, [], 1.0, False),
    (False, ["--progress"], 1.0, False),
], ids=["terminal", "terminal-quick", "terminal-forced", "terminal-off", "pipe", "pipe-forced"])
def test_progress_only_on_a_terminal(tmp_path, on_terminal, args, hold, shown):
    fifo = tmp_path / "slow.fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=write_slowly, args=(fifo, hold))
    writer.start()
    try:
        if on_terminal:
            parent, child = pty.openpty()
            proc = subprocess.Popen([FNA_BYTES, *args, fifo], stdout=subprocess.PIPE, stderr=child)
            os.close(child)
            out = proc.communicate(timeout=30)[0]
            err = read_all(parent, time.monotonic() + 10)
            os.close(parent)
        else:
            proc = subprocess.run([FNA_BYTES, *args, fifo], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)
            out, err = proc.stdout, proc.stderr
    finally:
        writer.join(timeout=30)
    assert (proc.returncode, out) == (0, f"{len(TEXT)}\n".encode())
    if shown:
        assert b"\rfna-bytes: 0/1 files, " in err
        assert err.endswith(b"\r\x1b[K")  # cleared before the total is printed
    else:
        assert err == b""


@pytest.mark.timeout(60)
def test_time_left_goes_by_the_compressed_bytes(tmp_path, genomes):
    # Listed in order (-l) on two workers: the small file is read, a FIFO then holds each worker
    # and the genome waits. By files a quarter is done; by bytes a few hundredths of a percent.
    small = make(tmp_path / "small.gz", member(b"ACGT\n"))
    fifos = [tmp_path / f"{i}.fifo" for i in range(2)]
    writers = []
    for fifo in fifos:
        os.mkfifo(fifo)
        writers.append(threading.Thread(target=write_slowly, args=(fifo, 1.0)))
        writers[-1].start()
    parent, child = pty.openpty()
    try:
        proc = subprocess.Popen([FNA_BYTES, "--progress", "-l", "-j", "2", small, *fifos, genomes[0]],
                                stdout=subprocess.PIPE, stderr=child)
        os.close(child)
        out = proc.communicate(timeout=30)[0]
        err = read_all(parent, time.monotonic() + 10).decode()
    finally:
        os.close(parent)
        for writer in writers:
            writer.join(timeout=30)
    assert proc.returncode == 0, out
    left = [int(hours or 0) * 3600 + int(minutes) * 60 + int(seconds)
            for hours, minutes, seconds in re.findall(r", (?:(\d+):)?(\d+):(\d\d) left", err)]
    # Looked up first after 100 ms: the bytes left, over those read, give more than an hour.
    assert left and min(left) > 3600, err


@pytest.mark.timeout(120)
@pytest.mark.parametrize("sigpipe", ["default", "ignored"])
def test_a_closed_pipe_ends_quietly_and_at_once(tmp_path, many, sigpipe):
    # 20,000 lines of output, far more than a pipe holds, then a FIFO that no one ever writes:
    # only a command that stops at the closed pipe gets to its end.
    fifo = tmp_path / "never written.fifo"
    os.mkfifo(fifo)
    listing = tmp_path / "names"
    listing.write_text("\n".join(many[0] + [str(fifo)]))
    result = subprocess.run(
        f"'{FNA_BYTES}' -l --files-from '{listing}' | head -1; echo \"${{PIPESTATUS[0]}}\" >&2",
        shell=True, executable="/bin/bash", timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        # Python ignores SIGPIPE; unless restored, the command inherits that and sees EPIPE.
        restore_signals=(sigpipe == "default"),
    )
    # Ended by SIGPIPE, as coreutils end, whatever the command inherited: no word, and not
    # the exit status of a damaged file.
    assert result.stderr.decode() == f"{128 + signal.SIGPIPE}\n"
    assert result.stdout.decode() == f"0\t{many[0][0]}\n"


@pytest.mark.timeout(60)
@pytest.mark.parametrize("args,header,line", [
    (["-l"], [], "{bytes}\t{path}"),
    (["--format=tsv"], ["path\tbytes\tstatus\tmessage"], "{path}\t{bytes}\twhole\t"),
    (["--format=json"], [], '{{"path": "{path}", "bytes": {bytes}, "status": "whole", "message": ""}}'),
])
def test_each_line_is_written_as_soon_as_it_and_those_before_are_known(tmp_path, genomes, args, header, line):
    # The FIFO holds the last file open until its writer comes; the lines before it must be
    # out by then.
    fifo = tmp_path / "late.fifo"
    os.mkfifo(fifo)
    proc = subprocess.Popen([FNA_BYTES, *args, genomes[0], fifo], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        expected = [*header, line.format(bytes=module_count(genomes[0]), path=genomes[0])]
        for want in expected:
            assert select.select([proc.stdout], [], [], 20)[0], "no line while the FIFO waits"
            assert proc.stdout.readline().decode().rstrip("\n") == want
        assert proc.poll() is None
        write_slowly(fifo, 0)
        rest = proc.communicate(timeout=30)[0].decode()
    finally:
        proc.kill()
    assert str(fifo) in rest and proc.returncode == 0


def run_on_standard_input(through, data, tmp_path, *args):
    """fna-bytes ARGS with `data` on its standard input through a pipe, a socket, a file, or a
    file whose offset stands after other gzip data."""
    if through == "pipe":
        return run(*args, input=data)
    if through == "socket":
        ours, theirs = socket.socketpair()
        with ours, theirs:
            writer = threading.Thread(target=lambda: (ours.sendall(data), ours.shutdown(socket.SHUT_WR)))
            writer.start()
            result = run(*args, stdin=theirs)
            writer.join()
        return result
    before = member(TEXT) if through == "file_at_its_offset" else b""
    (tmp_path / "input").write_bytes(before + data)
    with open(tmp_path / "input", "rb") as redirected:
        redirected.seek(len(before))
        return run(*args, stdin=redirected)


@pytest.mark.parametrize("through", ["pipe", "socket", "file", "file_at_its_offset"])
def test_a_dash_is_standard_input_as_it_is(tmp_path, genomes, through):
    expected = module_count(genomes[0])
    result = run_on_standard_input(through, genomes[0].read_bytes(), tmp_path, "-l", genomes[1], "-")
    first = module_count(genomes[1])
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.decode() == f"{first}\t{genomes[1]}\n{expected}\t-\n{first + expected}\ttotal\n"


@pytest.mark.parametrize("args", [["-j", "8"], ["-j", "8", "-l"]])
def test_a_dash_on_closed_standard_input_is_a_bad_descriptor(genomes, args):
    # The command's own files must not be read in its place, whatever descriptor they get.
    result = run(*args, genomes[0], "-", genomes[1], stdin=None, preexec_fn=lambda: os.close(0))
    assert result.returncode == 1
    assert result.stderr == b"fna-bytes: -: Bad file descriptor\n"
    counts = module_count(genomes[0]), 0, module_count(genomes[1])
    listed = f"{counts[0]}\t{genomes[0]}\n0\t-\n{counts[2]}\t{genomes[1]}\n" if "-l" in args else ""
    assert result.stdout.decode() == listed + f"{sum(counts)}" + ("\ttotal\n" if "-l" in args else "\n")


@pytest.mark.parametrize("args", [["GENOME"], ["--help"], ["--version"]])
def test_a_full_disk_is_reported(genomes, args):
    with open("/dev/full", "wb") as full:
        result = run(*[genomes[0] if arg == "GENOME" else arg for arg in args], stdout=full)
    assert result.returncode == 1
    assert result.stderr == b"fna-bytes: write error: No space left on device\n"
