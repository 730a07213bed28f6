"""The commands that are timed: the module and the tools a user would pick instead.

Every peer is one command that reads the NUL-separated file list named by {list} and prints
decompressed sizes (compressed ones, for a peer that only reads), one number a line, which add up to
the total; {cpus} stands for the number
of CPUs this process may use. Adding a peer (another build of the module, the command-line tool) is adding
one entry to PEERS; the workloads read from disk are timed with COLD_PEERS only. The peers of
SCALED_PEER_NAMES are timed again on fewer CPUs (FEWER_CPUS), under taskset. The peers of
STATISTICS_PEERS print sequence statistics or line counts instead (their `prints`), which
bench/stats_check.py reads.
"""
import dataclasses
import os
import pathlib
import sys

import run_facts

BENCH = pathlib.Path(__file__).resolve().parent
PROJECT_PYTHON = str(BENCH.parent / ".venv" / "bin" / "python")  # where `make install` puts the module
FNA_BYTES = str(BENCH.parent / ".venv" / "bin" / "fna-bytes")
# The same module built with zlib instead of ISA-L, in the venv of `make test-zlib`, for the
# ratio between the two inflate paths.
ZLIB_PYTHON = str(BENCH.parent / "build" / "zlib-venv" / "bin" / "python")
BENCH_PYTHON = sys.executable  # the benchmark's own venv, with rapidgzip


@dataclasses.dataclass
class Peer:
    name: str
    command: list
    version: list  # a command whose first output line names the software and its version
    is_module: bool = False
    reads_only: bool = False  # prints compressed sizes: it only reads the files
    on_cpus: int = 0  # runs under taskset on this many of the run's CPUs, its {cpus}; 0: on all
    # "bytes": sizes, one a line; "table": seqkit's -T columns, a header line first; "sequences":
    # a line per file, its sequences and bases first; "lines": newline counts, one a line
    prints: str = "bytes"

    def label(self, cpus):
        name = self.name.replace("{cpus}", str(self.on_cpus or cpus))
        return f"{name} on {self.on_cpus} CPUs" if self.on_cpus else name

    def argv(self, list_file, cpus):
        argv = [part.replace("{list}", str(list_file)).replace("{cpus}", str(self.on_cpus or cpus))
                for part in self.command]
        if not self.on_cpus:
            return argv
        first = sorted(os.sched_getaffinity(0))[:self.on_cpus]
        return ["taskset", "-c", run_facts.as_ranges(first), *argv]


def file_by_file(tool, jobs):
    """`TOOL -dc FILE | wc -c` for each file, `jobs` at a time."""
    return ["xargs", "-0", "-a", "{list}", "-n", "1", "-P", str(jobs), "sh", "-c", f'{tool} -dc "$0" | wc -c']


def script(python, name, workers):
    """One of the count_*.py scripts beside this file, with its worker count."""
    return [python, str(BENCH / name), workers, "{list}"]


def package_version(python, distribution):
    return [python, "-c", f"import importlib.metadata as m; print('{distribution}', m.version('{distribution}'))"]


PYTHON_VERSION = [BENCH_PYTHON, "-c", "import sys, zlib; print('Python', sys.version.split()[0], 'zlib', zlib.ZLIB_RUNTIME_VERSION)"]
MODULE_VERSION = package_version(PROJECT_PYTHON, "fast-reader")
RAPIDGZIP_VERSION = package_version(BENCH_PYTHON, "rapidgzip")

PEERS = [
    Peer("module threads=0", script(PROJECT_PYTHON, "count_module.py", "0"), MODULE_VERSION, is_module=True),
    Peer("module threads=1", script(PROJECT_PYTHON, "count_module.py", "1"), MODULE_VERSION, is_module=True),
    Peer("module threads=1, zlib build", script(ZLIB_PYTHON, "count_module.py", "1"), MODULE_VERSION, is_module=True),
    Peer("fna-bytes -j 0", [FNA_BYTES, "-j", "0", "-0", "--files-from", "{list}"], [FNA_BYTES, "--version"],
         is_module=True),
    Peer("gzip -dc | wc -c, 1 at a time", file_by_file("gzip", 1), ["gzip", "--version"]),
    Peer("gzip -dc | wc -c, xargs -P {cpus}", file_by_file("gzip", "{cpus}"), ["gzip", "--version"]),
    Peer("pigz -dc | wc -c, 1 at a time", file_by_file("pigz", 1), ["pigz", "--version"]),
    Peer("pigz -dc | wc -c, xargs -P {cpus}", file_by_file("pigz", "{cpus}"), ["pigz", "--version"]),
    Peer("igzip -dc | wc -c, 1 at a time", file_by_file("igzip", 1), ["igzip", "--version"]),
    Peer("igzip -dc | wc -c, xargs -P {cpus}", file_by_file("igzip", "{cpus}"), ["igzip", "--version"]),
    Peer("Python gzip, 1 thread", script(BENCH_PYTHON, "count_gzip_module.py", "1"), PYTHON_VERSION),
    Peer("Python gzip, {cpus} threads", script(BENCH_PYTHON, "count_gzip_module.py", "{cpus}"), PYTHON_VERSION),
    Peer("rapidgzip --count -P 1", script(BENCH_PYTHON, "count_rapidgzip.py", "1"), RAPIDGZIP_VERSION),
    Peer("rapidgzip --count -P {cpus}", script(BENCH_PYTHON, "count_rapidgzip.py", "{cpus}"), RAPIDGZIP_VERSION),
]

# The peer that checks every CRC, as the module does, where it has to be checked across a member
# cut into pieces: on the workloads of one gzip member. (`--count` does not check it.)
CHECKED_PEERS = [
    Peer("rapidgzip --test -P {cpus}", [BENCH_PYTHON, str(BENCH / "count_rapidgzip.py"), "--test", "{cpus}", "{list}"],
         RAPIDGZIP_VERSION),
]
SINGLE_MEMBER_WORKLOADS = {"large", "large_gzip1", "large_pigz1", "incompressible", "bam"}

# Data that needs no inflate, beside what only reading it costs: every byte copied out of
# the page cache and summed, with the CPUs the module has.
READ_LIMIT = str(BENCH.parent / "build" / "bench" / "read-limit")  # built by `make bench`
READ_LIMIT_PEERS = [
    Peer("pread and CRC-32 only, {cpus} threads (reading only)", [READ_LIMIT, "{cpus}", "{list}"],
         [READ_LIMIT, "--version"], reads_only=True),
]
STORED_WORKLOADS = {"incompressible", "bam"}

# Files read from disk: the module against the fastest way to only read them, the limit.
COLD_PEERS = [
    *(p for p in PEERS if p.name in ("module threads=0", "fna-bytes -j 0")),
    Peer("cat | wc -c, xargs -P {cpus} (reading only)",
         ["xargs", "-0", "-a", "{list}", "-n", "1", "-P", "{cpus}", "sh", "-c", 'cat "$0" | wc -c'],
         ["cat", "--version"], reads_only=True),
]
# Sequence statistics, beside the byte count they add to, and a line count, the least a
# statistic asks of the text: on one large member, BGZF, many files and the reads only, since the
# other shapes would only lengthen the run.
SEQTK_SUMS = "awk '{n++; s += $2} END {printf \"%.0f %.0f\\n\", n, s}'"  # seqtk comp's line per sequence, summed
STATISTICS_PEERS = [
    Peer("fna-bytes --stats -j 0", [FNA_BYTES, "--stats", "--format=tsv", "-j", "0", "-0", "--files-from", "{list}"],
         [FNA_BYTES, "--version"], is_module=True, prints="table"),
    Peer("module sequence_stats(threads=0)", script(PROJECT_PYTHON, "stats_module.py", "0"), MODULE_VERSION,
         is_module=True, prints="sequences"),
    Peer("seqkit stats -a -j {cpus}", ["xargs", "-0", "-a", "{list}", "seqkit", "stats", "-a", "-T", "-j", "{cpus}"],
         ["seqkit", "version"], prints="table"),
    Peer("seqtk comp, xargs -P {cpus}",
         ["xargs", "-0", "-a", "{list}", "-n", "1", "-P", "{cpus}", "sh", "-c", f'seqtk comp "$0" | {SEQTK_SUMS}'],
         ["dpkg-query", "-W", "-f", "${Package} ${Version}\\n", "seqtk"], prints="sequences"),
    Peer("rapidgzip --count-lines -P {cpus}",
         [BENCH_PYTHON, str(BENCH / "count_rapidgzip.py"), "--count-lines", "{cpus}", "{list}"], RAPIDGZIP_VERSION,
         prints="lines"),
]
STATISTICS_WORKLOADS = {"large", "large_bgzf", "many", "fastq", "fastq_bgzf"}
# seqtk reads BGZF on one thread, as it reads one member: its row there would repeat the one
# member's, at some 15 s a run.
SEQTK_SKIPPED_WORKLOADS = {"large_bgzf", "fastq_bgzf"}
# The reads are timed with the statistics and only the byte counts they are held against.
READS_WORKLOADS = {"fastq", "fastq_bgzf"}
READS_BYTE_PEER_NAMES = ("module threads=0", "fna-bytes -j 0", "rapidgzip --count -P {cpus}")

ALL_PEERS = (PEERS + CHECKED_PEERS + READ_LIMIT_PEERS + [p for p in COLD_PEERS if p not in PEERS]
             + STATISTICS_PEERS)

# This project and the fastest other tool again on 2 and 4 CPUs, where the run has more: how
# the lead holds when there are fewer cores to split over.
FEWER_CPUS = (2, 4)
SCALED_PEER_NAMES = ("fna-bytes -j 0", "module threads=0", "rapidgzip --count -P {cpus}", "rapidgzip --test -P {cpus}")


def on_fewer_cpus(timed, cpus):
    """The peers of SCALED_PEER_NAMES among `timed`, once for each of FEWER_CPUS below `cpus`."""
    return [dataclasses.replace(p, on_cpus=n) for n in FEWER_CPUS if n < cpus
            for p in timed if p.name in SCALED_PEER_NAMES]


def for_workload(workload, cpus):
    if workload.cold:
        return COLD_PEERS
    statistics = [p for p in STATISTICS_PEERS if workload.name in STATISTICS_WORKLOADS
                  and not (p.name.startswith("seqtk") and workload.name in SEQTK_SKIPPED_WORKLOADS)]
    if workload.name in READS_WORKLOADS:
        return [p for p in PEERS if p.name in READS_BYTE_PEER_NAMES] + statistics
    timed = (PEERS + (CHECKED_PEERS if workload.name in SINGLE_MEMBER_WORKLOADS else [])
             + (READ_LIMIT_PEERS if workload.name in STORED_WORKLOADS else []))
    return timed + on_fewer_cpus(timed, cpus) + statistics
