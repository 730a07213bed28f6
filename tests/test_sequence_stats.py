"""Sequence statistics of FASTA and FASTQ files, against seqkit's, and alike at every thread count."""
import gzip
import json
import math
import os
import pathlib
import random
import shutil
import subprocess

import pytest

import fast_reader
from conftest import FNA_BYTES
from fast_reader import Status

CORPUS = pathlib.Path(os.environ.get("FAST_READER_GZIP_CORPUS", pathlib.Path(__file__).parents[2] / "shared" /
                                     "gzip-corpus"))
# Real reads from other projects' test suites: Windows line ends, quality lines that begin with @.
CORPUS_FASTQ = ["biopython+biopython/Tests/Quality/example.fastq.gz",
                "biopython+biopython/Tests/Quality/example_dos.fastq.bgz",
                "marcelm+cutadapt/tests/data/illumina.fastq.gz",
                "marcelm+cutadapt/tests/data/multiblock.fastq.gz",
                "pycompression+python-isal/tests/data/concatenated.fastq.gz"]

# Shapes that seqkit's reader takes its own way, as the text of a file.
SHAPES = {
    "multi_line": b">one first\nACGTACGTAC\nGGCC\nTA\n>two\nAAAA\n>three\nCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n",
    "crlf": b">one\r\nACGT\r\nGG\r\n>two\r\nC\r\n",
    "no_last_newline": b">one\nACGT\n>two\nGGGCC",
    "empty_lines": b"\n\n>one\n\nAC\n\n\nGT\n>two\n\n",
    "empty_records": b">one\n>two\nACGT\n>three\n>four\nGG\n",
    "lowercase_iupac": b">one\nacgtnnRYKMacgt\n>two\nNNNNSWBDHVacgT\n",
    "gaps": b">one\nAC-GT..AC\n>two\n---A\n",
    "rna": b">one\nACGUACGUNN\n",
    "fastq": b"@r1\nACGTACGT\n+\nIIIII#55\n@r2\nACG\n+r2\n!+@\n",
    # Quality lines that begin with @ and +, as seqkit tells them from headers by their length.
    "fastq_at_plus": b"@r1\nACGT\n+\n@III\n@r2\nAC\n+\n+@\n@r3\nACGTA\n+\n@@@@@\n",
    "fastq_crlf": b"@r1\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nACG\r\n+\r\n#5?\r\n",
    "fastq_multi_line": b"@r1\nACGT\nAC\n+\nIII\nIII\n@r2\nA\n+\n5\n",
}


def seqkit_rows(paths):
    """seqkit stats -a -T of each path: its columns after the file's name, as words."""
    out = subprocess.run(["seqkit", "stats", "-a", "-T", "-j", "1", *map(str, paths)], check=True,
                         capture_output=True, text=True).stdout.splitlines()
    header = out[0].split("\t")
    return [dict(zip(header[1:], line.split("\t")[1:])) for line in out[1:]]


def as_seqkit_writes(stats):
    """Our figures in seqkit 2.3's -T columns and formats (it has no N50_num, AvgQual, sum_n). A
    file of one length has that length for quartiles, where seqkit 2.3 halves Q1 and Q3 (later
    releases do not)."""
    q1, q3 = stats.q1, stats.q3
    if stats.min_len == stats.max_len:
        q1 = q3 = stats.min_len / 2
    return {"format": stats.format, "type": stats.type, "num_seqs": str(stats.num_seqs),
            "sum_len": str(stats.sum_len), "min_len": str(stats.min_len), "avg_len": f"{stats.avg_len:.1f}",
            "max_len": str(stats.max_len), "Q1": f"{q1:.1f}", "Q2": f"{stats.q2:.1f}", "Q3": f"{q3:.1f}",
            "sum_gap": str(stats.sum_gap), "N50": str(stats.n50), "Q20(%)": f"{stats.q20 or 0:.2f}",
            "Q30(%)": f"{stats.q30 or 0:.2f}", "GC(%)": f"{stats.gc:.2f}"}


@pytest.fixture(scope="module")
def seqkit():
    if shutil.which("seqkit") is None:
        pytest.skip("install Debian's seqkit (make test does)")


@pytest.fixture(scope="module")
def shapes(tmp_path_factory):
    """Every shape as plain text and as gzip, with its text."""
    folder = tmp_path_factory.mktemp("shapes")
    files = {}
    for name, text in SHAPES.items():
        extension = ".fq" if text.startswith(b"@") else ".fa"
        (folder / (name + extension)).write_bytes(text)
        (folder / (name + extension + ".gz")).write_bytes(gzip.compress(text))
        files[name] = (folder / (name + extension), folder / (name + extension + ".gz"), text)
    return files


def corpus_fastq():
    found = [CORPUS / name for name in CORPUS_FASTQ if (CORPUS / name).exists()]
    if not found:
        pytest.skip(f"no gzip corpus at {CORPUS} (set FAST_READER_GZIP_CORPUS)")
    return found


@pytest.mark.parametrize("threads", [1, 2, 3, 0])
def test_shapes_and_genomes_give_seqkits_figures_at_every_thread_count(seqkit, shapes, genomes, threads):
    paths = [path for plain, packed, _ in shapes.values() for path in (plain, packed)] + genomes
    results = fast_reader.sequence_stats(paths, threads)
    assert [as_seqkit_writes(stats) for stats in results] == seqkit_rows(paths)
    for stats in results:
        assert stats.status == (Status.NOT_GZIP if stats.path.suffix != ".gz" else Status.WHOLE)


@pytest.fixture(scope="module")
def crafted_reads(tmp_path_factory):
    """Reads of many lengths over several MB, CRLF line ends, their qualities beginning with @
    and +: lines, \r\n pairs and records fall across every chunk and span of the reading, as
    gzip -1, gzip -0 (stored blocks, stepped over) and BGZF make them."""
    rng = random.Random(35)
    records = []
    for i in range(40_000):
        length = rng.randrange(0, 300)
        sequence = "".join(rng.choices("ACGTNacgt", k=length))
        quality = "".join(rng.choices("@+I#5?", k=length))
        records.append(f"@read{i}\r\n{sequence}\r\n+\r\n{quality}\r\n")
    folder = tmp_path_factory.mktemp("reads")
    text = "".join(records).encode()
    (folder / "reads.fq").write_bytes(text)
    for level in (0, 1):
        (folder / f"reads_{level}.fq.gz").write_bytes(gzip.compress(text, compresslevel=level))
    subprocess.run(f"bgzip -c {folder / 'reads.fq'} > {folder / 'reads_bgzf.fq.gz'}", shell=True, check=True)
    return sorted(folder.iterdir())


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_reads_across_every_boundary_give_seqkits_figures(seqkit, crafted_reads, threads):
    results = fast_reader.sequence_stats(crafted_reads, threads)
    assert [as_seqkit_writes(stats) for stats in results] == seqkit_rows(crafted_reads)
    assert len({stats[1:-3] for stats in results}) == 1


def test_real_reads_give_seqkits_figures(seqkit):
    paths = corpus_fastq()
    results = fast_reader.sequence_stats(paths, 3)
    assert [as_seqkit_writes(stats) for stats in results] == seqkit_rows(paths)
    assert all(stats.status == Status.WHOLE and stats.message == "" for stats in results)


def test_figures_that_seqkit_23_lacks(shapes):
    # Lengths 16, 4 and 28; GC 9 + 0 + 28 of 48 bases, all of them ACGT.
    multi_line, = fast_reader.sequence_stats([shapes["multi_line"][1]])
    assert (multi_line.n50, multi_line.n50_num, multi_line.sum_n) == (28, 1, 0)
    assert multi_line.gc == multi_line.gc_acgt == 77.08
    # 6 N and n of 28; GC 6 of the 12 ACGT alone.
    iupac, = fast_reader.sequence_stats([shapes["lowercase_iupac"][1]])
    assert (iupac.sum_n, iupac.type, iupac.gc_acgt) == (6, "DNA", 50.0)
    # Qualities 40 x 5, 2, 20 x 2 and 0, 10, 31: error probabilities averaged over the 11 bases.
    fastq, = fast_reader.sequence_stats([shapes["fastq"][1]])
    errors = 5 * 1e-4 + 10 ** -0.2 + 2 * 1e-2 + 1 + 0.1 + 10 ** -3.1
    assert fastq.avg_qual == round(-10 * math.log10(errors / 11), 2)
    assert (fastq.q20, fastq.q30, fastq.format) == (round(800 / 11, 2), round(600 / 11, 2), "FASTQ")
    fasta = fast_reader.sequence_stats([shapes["gaps"][0]])[0]
    assert (fasta.q20, fasta.q30, fasta.avg_qual) == (None, None, None)


@pytest.mark.parametrize("lengths,n50,n50_num", [
    ([10] * 4, 10, 2),  # seqkit says 1: it counts lengths, not sequences
    ([10, 10, 10, 5, 5], 10, 2),
    ([100, 1, 1, 1], 100, 1),
    ([3, 3, 2, 2, 2, 2], 2, 3),
])
def test_n50_num_counts_the_sequences_it_takes(tmp_path, lengths, n50, n50_num):
    path = tmp_path / "lengths.fa"
    path.write_bytes(b"".join(b">r\n" + b"A" * length + b"\n" for length in lengths))
    stats, = fast_reader.sequence_stats([path])
    assert (stats.n50, stats.n50_num) == (n50, n50_num)


@pytest.mark.parametrize("text,format,words", [
    (b"ACGT\n>one\nAC\n", "", "not FASTA or FASTQ"),
    (b"# a comment\n>one\nAC\n", "", "not FASTA or FASTQ"),
    (b"@r1\nACGT\n+\nIII\n", "FASTQ", "a quality line is not as long as its sequence"),
    (b"@r1\nAC\n+\nIIII\n@r2\nAC\n+\nII\n", "FASTQ", "a quality line is not as long as its sequence"),
    (b"", "", ""),
    (b"\n\n", "", ""),
])
def test_a_text_that_does_not_parse_says_why(tmp_path, text, format, words):
    path = tmp_path / "text.gz"
    path.write_bytes(gzip.compress(text))
    stats, = fast_reader.sequence_stats([path])
    assert (stats.format, stats.message, stats.bytes, stats.status) == (format, words, len(text), Status.WHOLE)
    plain = tmp_path / "text"
    plain.write_bytes(text)
    stats, = fast_reader.sequence_stats([plain])
    assert stats.message == "; ".join(part for part in ("not in gzip format", words) if part)


def stats_figures(stats):
    return stats[1:-3]


@pytest.mark.parametrize("damage", ["cut", "crc"])
def test_a_damaged_file_has_the_statistics_of_the_bytes_it_counts(tmp_path, genomes, damage):
    data = genomes[0].read_bytes()
    text = gzip.decompress(data)
    damaged = tmp_path / "damaged.fna.gz"
    # A wrong CRC is seen once every byte is made, and those bytes are the text's.
    damaged.write_bytes(data[:1_000_000] if damage == "cut" else data[:-8] + bytes([data[-8] ^ 1]) + data[-7:])
    stats, = fast_reader.sequence_stats([damaged])
    count, = fast_reader.count_files([damaged])
    assert (stats.bytes, stats.status, stats.message) == (count.bytes, count.status, count.message)
    assert stats.status == (Status.TRUNCATED if damage == "cut" else Status.CORRUPT)
    prefix = tmp_path / "prefix.fna"
    prefix.write_bytes(text[:stats.bytes])
    assert stats_figures(stats) == stats_figures(fast_reader.sequence_stats([prefix])[0])


def test_every_shape_of_gzip_gives_the_figures_of_its_text(tmp_path, fasta):
    # Members, BGZF blocks, stored blocks, and a file large enough that counting would split it.
    text = fasta.read_bytes()
    shapes = {"members.gz": b"".join(gzip.compress(text[i:i + 999_999]) for i in range(0, len(text), 999_999)),
              "stored.gz": gzip.compress(text, compresslevel=0), "fast.gz": gzip.compress(text, compresslevel=1)}
    for name, data in shapes.items():
        (tmp_path / name).write_bytes(data)
    bgzf = tmp_path / "bgzf.gz"
    subprocess.run(f"bgzip -c {fasta} > {bgzf}", shell=True, check=True)
    paths = [fasta, bgzf, *(tmp_path / name for name in shapes)]
    for threads in (1, 3, 0):
        results = fast_reader.sequence_stats(paths, threads)
        assert all(stats.bytes == len(text) for stats in results)
        assert len({stats_figures(stats) for stats in results}) == 1


def fna_bytes(*args, **kwargs):
    return subprocess.run([FNA_BYTES, *map(str, args)], capture_output=True, text=True, timeout=120, **kwargs)


# The columns of `seqkit stats -a -T` as its later releases write them, then ours.
TSV_HEADER = ("file\tformat\ttype\tnum_seqs\tsum_len\tmin_len\tavg_len\tmax_len\tQ1\tQ2\tQ3\tsum_gap\tN50\t"
              "N50_num\tQ20(%)\tQ30(%)\tAvgQual\tGC(%)\tsum_n\tGC_ACGT(%)\tbytes\tstatus\tmessage")


@pytest.mark.parametrize("threads", ["1", "3", "0"])
def test_the_command_writes_the_packages_figures_in_every_format(shapes, genomes, threads):
    paths = [shapes["fastq"][1], shapes["gaps"][0], *genomes]
    expected = fast_reader.sequence_stats(paths)
    tsv = fna_bytes("--stats", "--format=tsv", "-j", threads, *paths)
    assert (tsv.returncode, tsv.stderr) == (0, "")
    lines = tsv.stdout.splitlines()
    assert lines[0] == TSV_HEADER
    header = lines[0].split("\t")
    # seqkit's own columns read back as seqkit 2.3 writes them (it has no N50_num, AvgQual, sum_n).
    for line, stats in zip(lines[1:], expected):
        row = dict(zip(header, line.split("\t")))
        written = as_seqkit_writes(stats)
        assert {name: row[name] for name in written if name not in ("Q1", "Q3")} == \
               {name: value for name, value in written.items() if name not in ("Q1", "Q3")}
        assert (row["file"], row["N50_num"], row["sum_n"], row["bytes"], row["status"]) == \
               (str(stats.path), str(stats.n50_num), str(stats.sum_n), str(stats.bytes), stats.status)
        assert float(row["AvgQual"]) == (stats.avg_qual or 0) and float(row["GC_ACGT(%)"]) == stats.gc_acgt
    assert lines[-1].split("\t")[:5] == ["total", "", "", str(sum(s.num_seqs for s in expected)),
                                         str(sum(s.sum_len for s in expected))]

    json_lines = fna_bytes("--stats", "--format=json", "-j", threads, *paths).stdout.splitlines()
    rows = [json.loads(line) for line in json_lines]
    assert rows[:-1] == [{**stats._asdict(), "path": str(stats.path), "status": stats.status.value}
                         for stats in expected]
    assert rows[-1]["total"]["bytes"] == sum(s.bytes for s in expected)

    plain = fna_bytes("--stats", "-h", "-j", threads, *paths).stdout.splitlines()
    assert plain[0].split() == TSV_HEADER.split("\t")
    assert plain[-1].split()[0] == "total" and len(plain) == len(paths) + 2
    assert plain[3].split()[-2:] == ["5.5M", "whole"]  # the first genome, its size as -h writes it


@pytest.mark.parametrize("text,code,said", [
    (b">one\nACGT\n", 0, ""),
    (b"ACGT\n", 1, "not FASTA or FASTQ"),
    (b"@r1\nACGT\n+\nII\n", 1, "a quality line is not as long as its sequence"),
])
def test_plain_text_is_read_as_text_and_only_a_text_that_does_not_parse_fails(tmp_path, text, code, said):
    plain = tmp_path / "reads"
    plain.write_bytes(text)
    result = fna_bytes("--stats", plain)
    assert result.returncode == code
    assert result.stderr == (f"fna-bytes: {plain}: {said}\n" if said else "")


def test_a_damaged_file_is_reported_as_count_files_reports_it(tmp_path, genomes):
    cut = tmp_path / "cut.fna.gz"
    cut.write_bytes(genomes[0].read_bytes()[:500_000])
    result = fna_bytes("--stats", "--format=tsv", cut)
    assert result.returncode == 1 and result.stderr == f"fna-bytes: {cut}: unexpected end of file\n"
    row = result.stdout.splitlines()[1].split("\t")
    assert row[-3:] == [str(fast_reader.count_files([cut])[0].bytes), "truncated", "unexpected end of file"]
