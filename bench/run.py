"""Times the module and its peers on every workload, checks their totals, and writes the report.

    python bench/run.py            full run: 5 rounds, report in bench/results/
    python bench/run.py --quick    smoke run: small workloads, one round, report in build/bench/quick/

The report is latest.json (every measurement, and when, where and at which commit the run was),
and latest.md and latest.png drawn from it (bench/report.py redraws them from the JSON alone).

Within a round every peer runs once, starting one peer further along the list each round, so
that a noisy spell of the shared machine falls on different peers; only figures of the same run
are compared.
"""
import argparse
import dataclasses
import os
import pathlib
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

import peers
import report
import run_facts
import stats_check
import workloads

ROOT = pathlib.Path(__file__).resolve().parent.parent
FULL_ROUNDS = 5


@dataclasses.dataclass
class Measured:
    label: str
    is_module: bool
    reads_only: bool
    cpus: int  # that it ran on
    seconds: list = dataclasses.field(default_factory=list)
    cpu_seconds: list = dataclasses.field(default_factory=list)  # user and system, of all its processes
    peak_rss_kib: int = 0

    @property
    def median(self):
        return statistics.median(self.seconds)


def say(text):
    print(text, file=sys.stderr, flush=True)


def run_once(argv):
    """Runs argv to its end; gives its wall time, status, output, errors, peak RSS in KiB and CPU
    seconds (user and system)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        # GNU time is the parent: a child forked from this larger Python process would count
        # the parent's pages in its peak RSS until it runs the command.
        start = time.perf_counter()
        returncode = subprocess.call(["/usr/bin/time", "-f", "%M %U %S", "-o", rss.name, *argv],
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        peak_rss, user, system = rss.read().split()[-3:]
        return seconds, returncode, out.read().decode(), err.read().decode(), int(peak_rss), float(user) + float(system)


def check_total(peer, peer_label, workload, returncode, output, errors):
    """Ends the run unless the peer succeeded and its sizes add up to the workload's own size
    (compressed, for a peer that only reads), which the module's runs are held to as well."""
    if peer.prints != "bytes":
        return stats_check.check_statistics(peer, peer_label, workload, returncode, output, errors)
    expected = workload.compressed_bytes if peer.reads_only else workload.uncompressed_bytes
    try:
        total = sum(int(line) for line in output.split())
    except ValueError:
        total = None
    if returncode != 0 or total != expected:
        sys.exit(f"{peer_label} on {workload.name}: exit status {returncode}, counted {total} bytes, "
                 f"the workload holds {expected}\n{errors[-2000:]}")


def warm_page_cache(workload):
    """Reads every file once, so that the first peer timed does not pay for the disk alone."""
    for path in workload.files:
        with open(path, "rb") as stream:
            while stream.read(1 << 24):
                pass


def evict_from_page_cache(workload):
    """Drops the files' pages from the page cache, so that the next run reads them from disk."""
    os.sync()
    for path in workload.files:
        descriptor = os.open(path, os.O_RDONLY)
        try:
            os.posix_fadvise(descriptor, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(descriptor)


def measure(workload, rounds, cpus, work_dir):
    list_file = work_dir / f"{workload.name}.list"
    workload.write_list(list_file)
    if not workload.cold:
        warm_page_cache(workload)
    timed = peers.for_workload(workload, cpus)
    measured = [Measured(p.label(cpus), p.is_module, p.reads_only, p.on_cpus or cpus) for p in timed]
    order = list(range(len(timed)))
    for round_number in range(rounds):
        shift = round_number % len(order)
        for index in order[shift:] + order[:shift]:
            peer, result = timed[index], measured[index]
            if workload.cold:
                evict_from_page_cache(workload)
            seconds, returncode, output, errors, peak_rss, cpu_seconds = run_once(peer.argv(list_file, cpus))
            check_total(peer, result.label, workload, returncode, output, errors)
            result.seconds.append(seconds)
            result.cpu_seconds.append(cpu_seconds)
            result.peak_rss_kib = max(result.peak_rss_kib, peak_rss)
            say(f"[{workload.name} round {round_number + 1}/{rounds}] {result.label}: {seconds:.2f} s")
    return measured


def versions():
    """The first output line of every peer's version command, each software once."""
    seen = []
    for peer in peers.ALL_PEERS:
        done = subprocess.run(peer.version, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit(f"cannot run {peer.version[0]} for {peer.name}:\n{done.stdout}")
        line = done.stdout.strip().splitlines()[0]
        if line not in seen:
            seen.append(line)
    return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small workloads, one round (a smoke run)")
    quick = parser.parse_args().quick
    started = time.perf_counter()
    facts = run_facts.facts()
    cpus = facts["cpus"]
    build = ROOT / "build" / "bench"
    results_dir = build / "quick" if quick else ROOT / "bench" / "results"
    rounds = 1 if quick else FULL_ROUNDS
    software = versions()
    made = workloads.all_workloads(build / ("quick-workloads" if quick else "workloads"), quick, cpus, say)
    say(f"workloads ready after {(time.perf_counter() - started) / 60:.1f} min")
    results_dir.mkdir(parents=True, exist_ok=True)
    measured = {}
    with tempfile.TemporaryDirectory() as work_dir:
        for workload in made:
            measured[workload.name] = measure(workload, rounds, cpus, pathlib.Path(work_dir))
    wall = time.perf_counter() - started
    commands = [(p.label(cpus), shlex.join(p.argv("LIST", cpus)).replace(f"{ROOT}/", ""))
                for p in peers.ALL_PEERS + peers.on_fewer_cpus(peers.ALL_PEERS, cpus)]
    run = {**facts, "finished": run_facts.utc_now(), "wall_seconds": round(wall, 1), "quick": quick,
           "rounds": rounds, "software": software, "commands": commands,
           "workloads": [{"name": w.name, "description": w.description, "files": len(w.files),
                          "compressed_bytes": w.compressed_bytes, "uncompressed_bytes": w.uncompressed_bytes,
                          "cold": w.cold, "results": [dataclasses.asdict(m) for m in measured[w.name]]}
                         for w in made]}
    report.write(results_dir, run)
    say(f"report: {results_dir / 'latest.md'}, latest.json and latest.png; the run took {wall / 60:.1f} min")


if __name__ == "__main__":
    main()
