"""Writes a benchmark run as a Markdown report and as a bar chart."""
import dataclasses
import datetime
import platform
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

GB = 1e9


@dataclasses.dataclass
class Machine:
    cpus: int
    software: list
    commands: list  # (label, command line) of every peer
    rounds: int
    wall_seconds: float
    quick: bool


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def module_reference(results):
    """The module with one worker per CPU, which every peer is compared with."""
    return next(r for r in results if r.is_module and r.label.endswith("threads=0"))


def write_markdown(path, made, measured, machine):
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        f"# Benchmark{' (QUICK smoke run: small workloads, one round)' if machine.quick else ''}",
        "",
        f"Run of {today} on {machine.cpus} CPUs ({cpu_model()}), {machine.rounds} round(s) per peer and "
        f"workload, {machine.wall_seconds / 60:.1f} min in all. Reproduce with `make bench`.",
        "",
        "The machine is shared and noisy, so the figures are relative: only ratios within this one "
        "run mean anything, and every peer's runs were interleaved with the others' "
        "(each round starts one peer further along) so noise spreads over all of them. Files are read "
        "from a warm page cache, except in the rows marked cold, where every file is evicted "
        "(`posix_fadvise(POSIX_FADV_DONTNEED)` after `sync`) before every run and only the module and "
        "a parallel `cat`, the limit the disk sets, are timed. On the workloads of stored data, "
        "`read-limit` (`bench/read_limit.cpp`) only reads each file in as many threads as there are "
        "CPUs and takes its CRC-32, the least that counting it can cost. Every peer's total was checked "
        "against the workload's known size (compressed, for the peers that only read).",
        "",
        "Time is wall time of the whole command, from start to exit (interpreter start-up included for "
        "the Python peers); GB/s is decompressed bytes (10^9) per second of the median; "
        "**module ÷ peer** is the module's speed with `threads=0` over the peer's (above 1: the module "
        "is faster); peak RSS is the largest resident set of any one process of the command.",
        "",
        "Software: " + "; ".join(machine.software) + ".",
        "",
        "Commands (LIST: the workload's file names, NUL-separated). `bench/count_rapidgzip.py` calls "
        "the `rapidgzip` command's own entry point with `--count -P N FILE` once per file inside one "
        "process, since starting its Python wrapper anew costs about 30 ms a file:",
        "",
        *(f"- {label}: `{command}`" for label, command in machine.commands),
    ]
    for workload in made:
        results = measured[workload.name]
        reference = module_reference(results)
        lines += [
            "",
            f"## {workload.name}: {workload.description}",
            "",
            f"{len(workload.files):,} file(s), {workload.compressed_bytes / GB:.2f} GB compressed, "
            f"{workload.uncompressed_bytes:,} bytes ({workload.uncompressed_bytes / GB:.2f} GB) decompressed.",
            "",
            "| peer | median s | min–max s | GB/s | module ÷ peer | peak RSS MiB |",
            "|---|---:|---:|---:|---:|---:|",
        ]
        for r in sorted(results, key=lambda r: r.median):
            label = r.label.replace("|", "\\|")  # a pipe inside a cell would end it
            name = f"**{label}**" if r.is_module else label
            lines.append(
                f"| {name} | {r.median:.3f} | {min(r.seconds):.3f}–{max(r.seconds):.3f} | "
                f"{workload.uncompressed_bytes / GB / r.median:.2f} | {r.median / reference.median:.2f} | "
                f"{r.peak_rss_kib / 1024:.0f} |")
    path.write_text("\n".join(lines) + "\n")


def write_chart(path, made, measured, machine):
    figure, axes = plt.subplots(len(made), 1, figsize=(10, 4.2 * len(made)))
    for axis, workload in zip(axes, made):
        results = sorted(measured[workload.name], key=lambda r: r.median, reverse=True)
        speed = [workload.uncompressed_bytes / GB / r.median for r in results]
        slowest = [workload.uncompressed_bytes / GB / max(r.seconds) for r in results]
        fastest = [workload.uncompressed_bytes / GB / min(r.seconds) for r in results]
        spread = [[s - lo for s, lo in zip(speed, slowest)], [hi - s for s, hi in zip(speed, fastest)]]
        colours = ["tab:red" if r.is_module else "tab:gray" for r in results]
        axis.barh([r.label for r in results], speed, xerr=spread, color=colours, capsize=2)
        axis.set_xscale("log")
        axis.set_xlim(right=max(fastest) * 2)  # room for the labels
        axis.set_xlabel("decompressed GB/s (median; whiskers: min–max), log scale")
        axis.set_title(textwrap.fill(f"{workload.name}: {workload.description}", 90), fontsize=10)
        for y, (value, end) in enumerate(zip(speed, fastest)):
            axis.annotate(f"{value:.2f}", (end, y), xytext=(4, 0), textcoords="offset points",
                          va="center", fontsize=7)
    figure.suptitle(f"Counting decompressed bytes, {machine.cpus} CPUs, {machine.rounds} round(s); "
                    "relative figures, same run")
    figure.tight_layout(rect=(0, 0, 1, 0.99))  # room for the title above the first chart
    figure.savefig(path, dpi=110)
    plt.close(figure)
