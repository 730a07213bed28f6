"""Builds the benchmark's workloads from real genomes and caches them under build/bench.

Provenance: Debian's kleborate-examples ships four Klebsiella pneumoniae assemblies as
/usr/share/doc/kleborate/examples/data/*.fna.xz and kaptive-example four more as
/usr/share/doc/kaptive/examples/*.fasta.gz, about 5.5 MB of FASTA each. Every workload but one
is those eight assemblies, decompressed and recompressed (`gzip -6` unless the workload says
otherwise); the bam workload is pinfish-examples' gzip of a BAM file (BGZF data, which gzip
stores), copied as it is; the fastq workloads are Illumina reads simulated from the eight
assemblies by Debian's art-nextgen-simulation-tools (`art_illumina`, with a fixed seed, so the
same reads every time). Nothing is committed.
"""
import concurrent.futures
import dataclasses
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import zlib

SOURCES = [
    *sorted(pathlib.Path("/usr/share/doc/kleborate/examples/data").glob("*.fna.xz")),
    *sorted(pathlib.Path("/usr/share/doc/kaptive/examples").glob("*.fasta.gz")),
]
BAM_GZ = pathlib.Path("/usr/share/doc/pinfish-examples/sirv_e0_sorted.bam.gz")
TINY_SLICE = 32 * 1024  # of FASTA, which gzip -6 packs into about 10 KB


@dataclasses.dataclass
class Workload:
    name: str
    description: str
    files: list
    uncompressed_bytes: int
    compressed_bytes: int
    lines: int  # newlines in the decompressed text, which a line count is held to
    cold: bool = False  # evicted from the page cache before every run

    def write_list(self, path):
        """The file names NUL-separated, as `xargs -0 -a` and the count scripts read them."""
        path.write_bytes(b"".join(os.fsencode(f) + b"\0" for f in self.files))


def assemblies():
    """The eight assemblies as FASTA text, in a fixed order."""
    if len(SOURCES) != 8:
        raise SystemExit("need Debian's kleborate-examples and kaptive-example (make bench installs them)")
    tool = {".xz": "xz", ".gz": "gzip"}
    return [subprocess.run([tool[s.suffix], "-dc", s], check=True, stdout=subprocess.PIPE).stdout
            for s in SOURCES]


def gzip_6(folder, jobs):
    """Replaces every file in folder by its `gzip -6` form, spread over jobs processes."""
    names = b"".join(os.fsencode(p) + b"\0" for p in sorted(folder.iterdir()))
    subprocess.run(["xargs", "-0", "-n", "200", "-P", str(jobs), "gzip", "-6"], input=names, check=True)


def build_many(folder, texts, copies, jobs):
    """The eight assemblies, each copied `copies` times: many files of genome size."""
    originals = folder / "originals"
    originals.mkdir()
    for i, text in enumerate(texts):
        (originals / f"{i}-{SOURCES[i].name.split('.')[0]}.fna").write_bytes(text)
    gzip_6(originals, jobs)
    for copy in range(copies):
        for original in sorted(originals.iterdir()):
            shutil.copyfile(original, folder / f"{copy:03d}-{original.name}")
    shutil.rmtree(originals)
    return copies * sum(map(len, texts))


def assemblies_repeated(texts, repeats):
    for _ in range(repeats):
        yield from texts


def compress_stream(command, chunks, target):
    """Writes `command`'s compression of the concatenated chunks to target."""
    with open(target, "wb") as out:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=out)
        for chunk in chunks:
            process.stdin.write(chunk)
        process.stdin.close()
        if process.wait() != 0:
            raise SystemExit(f"{command[0]} failed")


def build_large_with(command, suffix):
    """A builder of the assemblies concatenated `repeats` times as one file of `command`'s
    compression ({jobs} in it: as many processes as there are CPUs)."""
    def build(folder, texts, repeats, jobs):
        compress_stream([part.replace("{jobs}", str(jobs)) for part in command], assemblies_repeated(texts, repeats),
                        folder / f"assemblies-x{repeats}{suffix}")
        return repeats * sum(map(len, texts))
    return build


def simulated_reads(texts, coverage, jobs):
    """Single-end HiSeq 2500 reads of 150 bases at `coverage`-fold over each assembly, as FASTQ
    text, one assembly's reads after another's."""
    with tempfile.TemporaryDirectory() as work:
        def simulate(i):
            reference = pathlib.Path(work, f"{i}.fa")
            reference.write_bytes(texts[i])
            # Its warning that no alignments are written, on every run, is the point of -na.
            done = subprocess.run(["art_illumina", "-ss", "HS25", "-l", "150", "-f", str(coverage), "-rs", "1",
                                   "-na", "-q", "-i", reference, "-o", pathlib.Path(work, str(i))],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise SystemExit(f"art_illumina failed on assembly {i}:\n{done.stderr}")
            return pathlib.Path(work, f"{i}.fq")
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            reads = list(pool.map(simulate, range(len(texts))))
        for path in reads:
            yield path.read_bytes()


def build_reads_with(command, suffix):
    """A builder of the simulated reads as one file of `command`'s compression ({jobs} as in
    build_large_with)."""
    def build(folder, texts, coverage, jobs):
        sizes = []
        chunks = (sizes.append(len(chunk)) or chunk for chunk in simulated_reads(texts, coverage, jobs))
        compress_stream([part.replace("{jobs}", str(jobs)) for part in command], chunks,
                        folder / f"reads-x{coverage}{suffix}")
        return sum(sizes)
    return build


def count_lines(files, jobs):
    """The newlines in the files' decompressed text, as `igzip -dc FILE | wc -l` counts them."""
    def lines(path):
        with subprocess.Popen(["igzip", "-dc", path], stdout=subprocess.PIPE) as process:
            count = sum(chunk.count(b"\n") for chunk in iter(lambda: process.stdout.read(1 << 20), b""))
        if process.returncode != 0:
            raise SystemExit(f"igzip -dc {path} failed")
        return count
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return sum(pool.map(lines, files))


# Slices of the large stream in MB of FASTA, taken in turn: members of very different sizes.
MEMBER_SLICES_MB = [0.1, 3, 0.5, 40, 1, 12, 0.2, 6]


def build_large_members(folder, texts, repeats, jobs):
    """The large stream cut into slices of MEMBER_SLICES_MB and each compressed by gzip -6 on its
    own, then concatenated, as `cat a.gz b.gz ...` makes a collection."""
    whole = memoryview(b"".join(assemblies_repeated(texts, repeats)))
    slices, start = [], 0
    while start < len(whole):
        end = start + int(MEMBER_SLICES_MB[len(slices) % len(MEMBER_SLICES_MB)] * 1e6)
        slices.append(whole[start:end])
        start = end
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        members = list(pool.map(lambda data: subprocess.run(["gzip", "-6"], input=data, check=True,
                                                            stdout=subprocess.PIPE).stdout, slices))
    (folder / f"assemblies-x{repeats}-{len(members)}-members.fna.gz").write_bytes(b"".join(members))
    return len(whole)


def build_incompressible(folder, texts, repeats, jobs):
    """gzip -6 of already-compressed bytes (each assembly as its own gzip -6 file, concatenated
    `repeats` times), which gzip can only store: a gzip of gzip files."""
    packed = [subprocess.run(["gzip", "-6"], input=text, check=True, stdout=subprocess.PIPE).stdout
              for text in texts]
    compress_stream(["gzip", "-6"], assemblies_repeated(packed, repeats),
                    folder / f"gzip-files-x{repeats}.gz.gz")
    return repeats * sum(map(len, packed))


def build_bam(folder, texts, copies, jobs):
    """pinfish-examples' sirv_e0_sorted.bam.gz, `copies` times: a gzip of BGZF data."""
    if not BAM_GZ.exists():
        raise SystemExit("need Debian's pinfish-examples (make bench installs it)")
    decompress = zlib.decompressobj(wbits=31)
    size = 0
    with open(BAM_GZ, "rb") as source:
        for chunk in iter(lambda: source.read(1 << 20), b""):
            size += len(decompress.decompress(chunk))
    if not decompress.eof:
        raise SystemExit(f"{BAM_GZ} is cut short")
    for copy in range(copies):
        shutil.copyfile(BAM_GZ, folder / f"{copy:02d}-{BAM_GZ.name}")
    return copies * size


def build_tiny(folder, texts, count, jobs):
    """`count` slices of about 32 KiB of FASTA, cut at line ends, taken round the assemblies."""
    whole = b"".join(texts)
    start, total = 0, 0
    for i in range(count):
        end = whole.find(b"\n", start + TINY_SLICE)
        end = len(whole) if end < 0 else end + 1
        (folder / f"{i:05d}.fna").write_bytes(whole[start:end])
        total += end - start
        start = 0 if end == len(whole) else end
    gzip_6(folder, jobs)
    return total


BUILDERS = {"many": build_many, "large": build_large_with(["gzip", "-6"], ".fna.gz"),
            # Fast levels, common for a pipeline's intermediate files, leave block pieces
            # leaning on their window far longer than -6 does.
            "large_gzip1": build_large_with(["gzip", "-1"], "-gzip-1.fna.gz"),
            "large_pigz1": build_large_with(["pigz", "-1", "-p", "{jobs}"], "-pigz-1.fna.gz"),
            "large_bgzf": build_large_with(["bgzip", "-@", "{jobs}", "-c"], ".fna.bgz"),
            "large_members": build_large_members, "incompressible": build_incompressible,
            "bam": build_bam, "tiny": build_tiny,
            "fastq": build_reads_with(["gzip", "-6"], ".fastq.gz"),
            "fastq_bgzf": build_reads_with(["bgzip", "-@", "{jobs}", "-c"], ".fastq.bgz")}
# name: (what it shows, size parameter of the full run, of a quick run)
SHAPES = {
    "many": ("{:,} genomes of about 5.5 MB (the 8 assemblies × {})", 50, 1),
    "large": ("one gzip member: the 8 assemblies concatenated × {1}", 30, 1),
    "large_gzip1": ("the large stream as one gzip -1 member: the 8 assemblies concatenated × {1}", 30, 1),
    "large_pigz1": ("the large stream as one pigz -1 member (pigz -p CPUs): the 8 assemblies concatenated × {1}",
                    30, 1),
    "large_bgzf": ("the large stream as BGZF (bgzip -@ CPUs): the 8 assemblies concatenated × {1}", 30, 1),
    "large_members": ("the large stream as gzip -6 members of 0.1 to 40 MB of FASTA, concatenated: "
                      "the 8 assemblies × {1}", 30, 1),
    "incompressible": ("data that does not compress: gzip -6 of the 8 assemblies' .gz files × {1}", 30, 1),
    "bam": ("a gzip of a BAM file, mostly stored blocks: pinfish-examples' sirv_e0_sorted.bam.gz (77 MB)", 1, 1),
    "tiny": ("{:,} slices of 32 KiB of FASTA, about 10 KB each compressed", 10_000, 300),
    "fastq": ("FASTQ: single-end Illumina reads of 150 bases simulated from the 8 assemblies by art_illumina "
              "(HiSeq 2500 profile, {1}-fold coverage), as one gzip -6 member", 12, 0.25),
    "fastq_bgzf": ("FASTQ: the simulated reads of fastq as BGZF (bgzip -@ CPUs)", 12, 0.25),
}
# The many workload again, read from disk: every file evicted from the page cache before every run.
COLD = {"many_cold": "many"}


def describe(name, files, size):
    return SHAPES[name][0].format(len(files), size)


def workload(name, root, quick, jobs, texts_once):
    """The workload, built unless a finished build with the same shape is cached in root/name."""
    size = SHAPES[name][2 if quick else 1]
    folder = root / name
    manifest = folder / "manifest.json"
    if manifest.exists():
        saved = json.loads(manifest.read_text())
        if saved.get("size") == size:
            files = [str(folder / f) for f in saved["files"]]
            if "lines" not in saved:  # cached before lines were counted
                saved["lines"] = count_lines(files, jobs)
                manifest.write_text(json.dumps(saved))
            return Workload(name, describe(name, files, size), files,
                            saved["uncompressed_bytes"], saved["compressed_bytes"], saved["lines"])
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    uncompressed = BUILDERS[name](folder, texts_once(), size, jobs)
    names = sorted(p.name for p in folder.iterdir())
    compressed = sum((folder / n).stat().st_size for n in names)
    files = [str(folder / n) for n in names]
    lines = count_lines(files, jobs)
    # Written last, so an interrupted build is redone next time.
    manifest.write_text(json.dumps({"size": size, "files": names, "uncompressed_bytes": uncompressed,
                                    "compressed_bytes": compressed, "lines": lines}))
    return Workload(name, describe(name, files, size), files, uncompressed, compressed, lines)


def all_workloads(root, quick, jobs, say):
    texts = []

    def texts_once():
        if not texts:
            texts.extend(assemblies())
        return texts

    made = []
    for name in SHAPES:
        say(f"workload {name}: ready or being built in {root / name}")
        made.append(workload(name, root, quick, jobs, texts_once))
    for name, warm in COLD.items():
        files = next(w for w in made if w.name == warm)
        made.append(dataclasses.replace(files, name=name, cold=True,
                                        description=files.description + ", evicted from the page cache before every run"))
    return made
