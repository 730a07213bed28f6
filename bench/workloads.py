"""Builds the benchmark's workloads from real genomes and caches them under build/bench.

Provenance: Debian's kleborate-examples ships four Klebsiella pneumoniae assemblies as
/usr/share/doc/kleborate/examples/data/*.fna.xz and kaptive-example four more as
/usr/share/doc/kaptive/examples/*.fasta.gz, about 5.5 MB of FASTA each. Every workload is
those eight assemblies, decompressed and recompressed with `gzip -6`; nothing is committed.
"""
import dataclasses
import json
import os
import pathlib
import shutil
import subprocess

SOURCES = [
    *sorted(pathlib.Path("/usr/share/doc/kleborate/examples/data").glob("*.fna.xz")),
    *sorted(pathlib.Path("/usr/share/doc/kaptive/examples").glob("*.fasta.gz")),
]
TINY_SLICE = 32 * 1024  # of FASTA, which gzip -6 packs into about 10 KB


@dataclasses.dataclass
class Workload:
    name: str
    description: str
    files: list
    uncompressed_bytes: int
    compressed_bytes: int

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


def build_large(folder, texts, repeats, jobs):
    """The assemblies concatenated `repeats` times as one gzip -6 member."""
    with open(folder / f"assemblies-x{repeats}.fna.gz", "wb") as out:
        gzip = subprocess.Popen(["gzip", "-6"], stdin=subprocess.PIPE, stdout=out)
        for _ in range(repeats):
            for text in texts:
                gzip.stdin.write(text)
        gzip.stdin.close()
        if gzip.wait() != 0:
            raise SystemExit("gzip -6 failed")
    return repeats * sum(map(len, texts))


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


BUILDERS = {"many": build_many, "large": build_large, "tiny": build_tiny}
# name: (what it shows, size parameter of the full run, of a quick run)
SHAPES = {
    "many": ("{:,} genomes of about 5.5 MB (the 8 assemblies × {})", 50, 1),
    "large": ("one gzip member: the 8 assemblies concatenated × {1}", 30, 1),
    "tiny": ("{:,} slices of 32 KiB of FASTA, about 10 KB each compressed", 10_000, 300),
}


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
            return Workload(name, describe(name, files, size), files,
                            saved["uncompressed_bytes"], saved["compressed_bytes"])
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    uncompressed = BUILDERS[name](folder, texts_once(), size, jobs)
    names = sorted(p.name for p in folder.iterdir())
    compressed = sum((folder / n).stat().st_size for n in names)
    # Written last, so an interrupted build is redone next time.
    manifest.write_text(json.dumps({"size": size, "files": names, "uncompressed_bytes": uncompressed,
                                    "compressed_bytes": compressed}))
    files = [str(folder / n) for n in names]
    return Workload(name, describe(name, files, size), files, uncompressed, compressed)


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
    return made
