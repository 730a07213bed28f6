"""Times a list of files through a 2-worker Dask LocalCluster next to the local call, and the cost of one batch.

usage: python bench/dask_overhead.py [--batch-size N] [--threads N] [--repeat N] FILE...

The overhead per batch is the worker time that went on anything but counting (scheduling,
sending the batch and its result, waiting at the end), spread over the batches:
(wall time x workers - time spent in the counting tasks) / batches.
"""
import argparse
import logging
import time

from distributed import Client, LocalCluster, get_task_stream

import _fast_reader
import fast_reader.distributed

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
        total = fast_reader.distributed.uncompressed_bytes(files, client, batch_size, threads)
    # A window of the task stream may also catch the last task of the call before it.
    ours = [task for task in tasks.data if task["key"] not in seen_tasks]
    seen_tasks.update(task["key"] for task in ours)
    computing = sum(part["stop"] - part["start"] for task in ours
                    for part in task["startstops"] if part["action"] == "compute")
    return total, computing, len(ours)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch-size", type=int, default=fast_reader.distributed.DEFAULT_BATCH_SIZE)
    parser.add_argument("--threads", type=int, default=8, help="the module's threads per batch")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the best is shown")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    files = args.files

    print(f"{len(files)} files, batches of {args.batch_size}, {args.threads} threads per batch")
    _fast_reader.uncompressed_bytes(files, args.threads)  # fills the page cache
    local_total = None
    for threads in (args.threads, WORKERS * args.threads):
        elapsed, local_total = best_time(args.repeat, lambda: _fast_reader.uncompressed_bytes(files, threads))
        show(f"local call, {threads} threads", elapsed)

    start = time.perf_counter()
    with LocalCluster(processes=True, n_workers=WORKERS, threads_per_worker=1,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        show("cluster start", time.perf_counter() - start)
        seen_tasks = set()
        counted_on(client, files[:WORKERS], 1, 1, seen_tasks)  # imports the module on the workers
        elapsed, (total, computing, batches) = best_time(
            args.repeat, lambda: counted_on(client, files, args.batch_size, args.threads, seen_tasks))
    show(f"Dask, {WORKERS} workers x {args.threads} threads", elapsed,
         note=f"  ({batches} batches, {computing / WORKERS:.3f} s counting per worker)")
    show("overhead per batch", (elapsed * WORKERS - computing) / batches * 1000, "ms")
    if total != local_total:
        raise SystemExit(f"totals differ: {total} on the cluster, {local_total} locally")


if __name__ == "__main__":
    main()
