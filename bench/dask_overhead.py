"""Times a list of files through a 2-worker Dask LocalCluster next to the local call, and the cost of one batch.

usage: python bench/dask_overhead.py [--batch-size N...] [--threads N] [--repeat N] [--output FILE.md] FILE...

With --output, the figures are also written as a Markdown table that says when, where and at which
commit they were measured (bench/results/dask.md is made so).

The overhead per batch is the worker time that went on anything but counting (scheduling,
sending the batch and its result, waiting at the end), spread over the batches:
(wall time x workers - time spent in the counting tasks) / batches.
"""
import argparse
import logging
import os
import pathlib
import time

from distributed import Client, LocalCluster, get_task_stream

import _fast_reader
import fast_reader.distributed
import run_facts

WORKERS = 2


def best_time(repeat, call):
    """The shortest of `repeat` runs of `call`, with its result."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        if best is None or elapsed < best[0]:
            best = (elapsed, result)
    return best


def show(label, seconds, unit="s", note=""):
    print(f"{label:<32}{seconds:9.3f} {unit}{note}")


def counted_on(client, files, batch_size, threads, seen_tasks):
    """The total, the time its tasks spent counting, and how many there were."""
    with get_task_stream(client) as tasks:
        total = fast_reader.distributed.uncompressed_bytes(files, client, batch_size=batch_size, threads=threads)
    # A window of the task stream may also catch the last task of the call before it.
    ours = [task for task in tasks.data if task["key"] not in seen_tasks]
    seen_tasks.update(task["key"] for task in ours)
    computing = sum(part["stop"] - part["start"] for task in ours
                    for part in task["startstops"] if part["action"] == "compute")
    return total, computing, len(ours)


def write_markdown(path, run, args, files, rows):
    folder = pathlib.Path(os.path.commonpath([os.path.abspath(f) for f in files]))
    if folder.is_file():
        folder = folder.parent
    where = os.path.relpath(folder, run_facts.ROOT)
    gigabytes = sum(os.path.getsize(f) for f in files) / 1e9
    lines = [
        "# A list of files counted through Dask",
        "",
        f"`.venv/bin/python bench/dask_overhead.py --batch-size {' '.join(map(str, args.batch_size))} "
        f"--threads {args.threads} --repeat {args.repeat} --output {path} FILE...` on the {len(files):,} files "
        f"({gigabytes:.2f} GB compressed) in `{where}`: a {WORKERS}-worker "
        "`LocalCluster(processes=True, threads_per_worker=1)` next to the local call; the best of "
        f"{args.repeat} runs of each.",
        "",
        run_facts.describe(run),
        "",
        "The overhead per batch is the worker time that went on anything but counting (scheduling, "
        "sending the batch and its result, waiting at the end), spread over the batches: "
        "(wall time × workers − time in the counting tasks) ÷ batches.",
        "",
        f"| batch size | batches | local, {args.threads} threads | local, {WORKERS * args.threads} threads | "
        f"Dask, {WORKERS} workers × {args.threads} threads | overhead per batch | cluster start |",
        "|---:|---:|---:|---:|---:|---:|---:|",
        *(f"| {size} | {batches} | {local:.3f} s | {local_all:.3f} s | {dask:.3f} s | {overhead * 1000:.1f} ms | "
          f"{start:.2f} s |" for size, batches, local, local_all, dask, overhead, start in rows),
    ]
    pathlib.Path(path).write_text("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch-size", type=int, nargs="+", default=[10, 100],
                        help="batch sizes, each timed on a cluster of its own")
    parser.add_argument("--threads", type=int, default=8, help="the module's threads per batch")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the best is shown")
    parser.add_argument("--output", help="also write the figures to this Markdown file")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    files = args.files
    run = run_facts.facts()

    _fast_reader.uncompressed_bytes(files, args.threads)  # fills the page cache
    local = {}
    for threads in (args.threads, WORKERS * args.threads):
        local[threads], local_total = best_time(args.repeat, lambda: _fast_reader.uncompressed_bytes(files, threads))
        show(f"local call, {threads} threads", local[threads])

    rows = []
    for batch_size in args.batch_size:
        print(f"{len(files)} files, batches of {batch_size}, {args.threads} threads per batch")
        start = time.perf_counter()
        with LocalCluster(processes=True, n_workers=WORKERS, threads_per_worker=1,
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            cluster_start = time.perf_counter() - start
            show("cluster start", cluster_start)
            seen_tasks = set()
            counted_on(client, files[:WORKERS], 1, 1, seen_tasks)  # imports the module on the workers
            elapsed, (total, computing, batches) = best_time(
                args.repeat, lambda: counted_on(client, files, batch_size, args.threads, seen_tasks))
        show(f"Dask, {WORKERS} workers x {args.threads} threads", elapsed,
             note=f"  ({batches} batches, {computing / WORKERS:.3f} s counting per worker)")
        overhead = (elapsed * WORKERS - computing) / batches
        show("overhead per batch", overhead * 1000, "ms")
        if total != local_total:
            raise SystemExit(f"totals differ: {total} on the cluster, {local_total} locally")
        rows.append((batch_size, batches, local[args.threads], local[WORKERS * args.threads], elapsed, overhead,
                     cluster_start))
    if args.output:
        write_markdown(args.output, run, args, files, rows)

if __name__ == "__main__":
    main()
