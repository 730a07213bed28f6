"""Writes a benchmark run as JSON (every measurement), and from that JSON a Markdown report and a chart.

    python bench/report.py bench/results/latest.json    redraws latest.md and latest.png beside it
"""
import argparse
import json
import pathlib
import textwrap
from statistics import median

import matplotlib
import matplotlib.patches

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

import peers  # noqa: E402
import run_facts  # noqa: E402

GB = 1e9
REFERENCE = "module threads=0"  # what every peer is compared with
COMMAND = "fna-bytes -j 0"
PROJECT_COLOURS = {REFERENCE: "tab:red", COMMAND: "tab:orange"}
STATISTICS_COLOURS = ("tab:purple", "plum")  # fna-bytes --stats, sequence_stats
PEER_COLOUR = "tab:gray"
READING_COLOUR = "white"


def result(workload, label):
    return next((r for r in workload["results"] if r["label"] == label), None)


def on_all_cpus(workload):
    """The results of the runs on all the run's CPUs, not those under taskset on fewer."""
    # A run from before there were runs on fewer CPUs has no "cpus": all its runs were on all.
    most = max(r.get("cpus", 0) for r in workload["results"])
    return [r for r in workload["results"] if r.get("cpus", 0) == most]


def fastest_peer(workload):
    """The fastest other tool on all CPUs that does the whole job (decompresses and counts), or None."""
    others = [r for r in on_all_cpus(workload)
              if not r["is_module"] and not r["reads_only"] and not is_statistics(r)]
    return min(others, key=lambda r: median(r["seconds"]), default=None)


def reading_only(workload):
    """The command that only reads the files, where one was timed: what reading them costs without inflate."""
    return next((r for r in workload["results"] if r["reads_only"]), None)


def speed_over(workload, label, baseline):
    """How many times as fast `label` is as `baseline` on the workload, by medians."""
    return median(baseline["seconds"]) / median(result(workload, label)["seconds"])


def write(results_dir, run):
    """latest.json with every measurement, and latest.md and latest.png made from it."""
    json_path = results_dir / "latest.json"
    json_path.write_text(json.dumps(run, indent=1) + "\n")
    redraw(json_path)


def redraw(json_path):
    run = json.loads(json_path.read_text())
    write_markdown(json_path.with_suffix(".md"), run)
    write_chart(json_path.with_suffix(".png"), run)


def summary_lines(run):
    lines = [
        "## Summary",
        "",
        "Each ratio is a speed over another's, by medians: above 1, this project is faster. Against the "
        "fastest other tool of that workload in this run, named beside it; and, where a command that only "
        "reads the files was timed, against it: what reading them costs without inflate.",
        "",
        f"| workload | fastest other tool | its median s | {REFERENCE} ÷ it | {COMMAND} ÷ it | "
        f"only reading | {REFERENCE} ÷ it | {COMMAND} ÷ it |",
        "|---|---|---:|---:|---:|---|---:|---:|",
    ]
    for workload in run["workloads"]:
        peer, limit = fastest_peer(workload), reading_only(workload)
        cells = [workload["name"]]
        cells += [cell(peer["label"]), f"{median(peer['seconds']):.3f}"] if peer else ["none timed", ""]
        cells += ratios_over(workload, peer)
        cells += [cell(limit["label"].replace(" (reading only)", ""))] if limit else [""]
        cells += ratios_over(workload, limit)
        lines.append("| " + " | ".join(cells) + " |")
    return lines + ["", *fewer_cpus_lines(run), "", *statistics_lines(run)]


# Timed on fewer CPUs too: this project's two, then the fastest other tool without and with the
# CRC checked.
SCALED = peers.SCALED_PEER_NAMES
SCALED_BASELINE = "module threads=1"  # one core, for how far the split goes


def scaled_result(workload, name, cpus, all_cpus):
    """The result of `name` on `cpus` CPUs (all of them or fewer, under taskset), or None."""
    return result(workload, peers.Peer(name, [], [], on_cpus=0 if cpus == all_cpus else cpus).label(all_cpus))


def fewer_cpus_lines(run):
    """This project against rapidgzip on 2, 4 and all CPUs: medians and speeds over it."""
    counts = [n for n in peers.FEWER_CPUS if n < run["cpus"]] + [run["cpus"]]
    lines = [
        "## On fewer CPUs",
        "",
        f"The same commands under `taskset` on the first 2 and 4 of the run's CPUs, beside all {run['cpus']}; "
        f"-P is the CPU count, and `-j 0` and `threads=0` take one thread per CPU they may use. Median "
        f"seconds, and {COMMAND}'s speed over the others' (above 1: faster); over {SCALED_BASELINE}, "
        f"how much the split gains over one core; and the CPU time (user and system) {COMMAND} takes, "
        f"over what {SCALED_BASELINE} takes: what splitting adds to the work.",
        "",
        "| workload | CPUs | " + " | ".join(f"{cell(n.replace('{cpus}', 'N'))} s" for n in SCALED)
        + f" | {COMMAND} ÷ {REFERENCE} | ÷ rapidgzip --count | ÷ rapidgzip --test | ÷ {SCALED_BASELINE} "
        "| CPU ÷ one core's |",
        "|---|---:|" + "---:|" * (len(SCALED) + 5),
    ]
    for workload in run["workloads"]:
        single = result(workload, SCALED_BASELINE)
        for n in counts:
            found = [scaled_result(workload, name, n, run["cpus"]) for name in SCALED]
            if not found[0]:
                continue
            cells = [workload["name"], str(n)]
            cells += [f"{median(r['seconds']):.3f}" if r else "" for r in found]
            cells += [f"{median(r['seconds']) / median(found[0]['seconds']):.2f}×" if r else ""
                      for r in (*found[1:], single)]
            cells.append(f"{median_cpu(found[0]) / median_cpu(single):.2f}×" if has_cpu(found[0], single) else "")
            lines.append("| " + " | ".join(cells) + " |")
    return lines


def has_cpu(*results):
    """Whether the results hold CPU times: runs from before they were measured do not."""
    return all(r and r.get("cpu_seconds") for r in results)


def median_cpu(result):
    return median(result["cpu_seconds"])


# Sequence statistics, beside the plain count: the project's two, then the other tools.
STATISTICS_LABELS = [p.name.replace("{cpus}", "N") for p in peers.STATISTICS_PEERS]
STATS_COMMAND, STATS_MODULE, SEQKIT, _, LINE_COUNT = STATISTICS_LABELS


def is_statistics(r):
    """Whether the result is of a statistics row, which counts no bytes."""
    return r["label"] in {p.label(r.get("cpus", 0)) for p in peers.STATISTICS_PEERS}


def statistics_results(workload, cpus):
    """The statistics rows timed on the workload, each with the label that names it here, or an
    empty list where none were."""
    found = [(label, result(workload, p.label(cpus))) for label, p in zip(STATISTICS_LABELS, peers.STATISTICS_PEERS)]
    return [(label, r) for label, r in found if r]


def statistics_lines(run):
    """Per workload, the statistics rows' medians and the project's speeds over the others'."""
    lines = [
        "## Sequence statistics",
        "",
        f"Median seconds of the rows that measure sequence statistics (and of `rapidgzip --count-lines`, "
        f"which counts only lines), beside {COMMAND}; N is the run's {run['cpus']} CPUs. "
        f"The time of `{STATS_COMMAND}` over {COMMAND}'s is what the statistics add (at most 1.3 is the "
        f"aim); the speeds are those of `{STATS_COMMAND}` and of `{STATS_MODULE}` over the tool named "
        "(above 1: faster). These rows were checked otherwise than the rest: their numbers of sequences and "
        "bases against each other's (their sizes too, where printed, against the workload's), and the line "
        "count against the newlines counted when the workload was built.",
        "",
        f"| workload | {COMMAND} s | " + " | ".join(f"{cell(label)} s" for label in STATISTICS_LABELS)
        + f" | {STATS_COMMAND} time ÷ {COMMAND} time | speed ÷ seqkit: command, module "
        "| speed ÷ rapidgzip --count-lines: command, module |",
        "|---|---:|" + "---:|" * (len(STATISTICS_LABELS) + 3),
    ]
    for workload in run["workloads"]:
        found = dict(statistics_results(workload, run["cpus"]))
        if not found:
            continue
        plain = result(workload, COMMAND)
        cells = [workload["name"], f"{median(plain['seconds']):.3f}"]
        cells += [f"{median(found[label]['seconds']):.3f}" if label in found else "" for label in STATISTICS_LABELS]
        stats = median(found[STATS_COMMAND]["seconds"])
        cells.append(f"{stats / median(plain['seconds']):.2f}×")
        for other in (SEQKIT, LINE_COUNT):
            cells.append(", ".join(f"{median(found[other]['seconds']) / median(found[ours]['seconds']):.1f}×"
                                   for ours in (STATS_COMMAND, STATS_MODULE)) if other in found else "")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def ratios_over(workload, baseline):
    """This project's two speeds over the baseline's, as table cells; empty without a baseline."""
    if not baseline:
        return ["", ""]
    return [f"{speed_over(workload, label, baseline):.2f}×" for label in (REFERENCE, COMMAND)]


def cell(text):
    return text.replace("|", "\\|")  # a pipe inside a cell would end it


def write_markdown(path, run):
    lines = [
        f"# Benchmark{' (QUICK smoke run: small workloads, one round)' if run['quick'] else ''}",
        "",
        f"{run_facts.describe(run)} It ended {run['finished']}: {run['rounds']} round(s) per peer and "
        f"workload, {run['wall_seconds'] / 60:.1f} min in all. Reproduce with `make bench`; every measurement "
        "is in `latest.json` beside this file, from which `bench/report.py latest.json` redraws this report "
        "and `latest.png`.",
        "",
        *summary_lines(run),
        "",
        "## How it was measured",
        "",
        "The machine is shared and noisy, so the figures are relative: only ratios within this one "
        "run mean anything, and every peer's runs were interleaved with the others' "
        "(each round starts one peer further along) so noise spreads over all of them. Files are read "
        "from a warm page cache, except in the workloads marked cold, where every file is evicted "
        "(`posix_fadvise(POSIX_FADV_DONTNEED)` after `sync`) before every run and only the module and "
        "a parallel `cat`, the limit the disk sets, are timed. On the workloads of stored data, "
        "`read-limit` (`bench/read_limit.cpp`) only reads the files, in as many threads as there are "
        "CPUs taking their parts from one queue, into page-aligned blocks, and takes each part's CRC-32: "
        "what reading them costs without inflate, in a plain program. The peers named \"on N CPUs\" ran "
        "under `taskset -c` on the first N of the run's CPUs; the chart and the summary above are of "
        "the runs on all of them. Every peer's total was checked "
        "against the workload's known size (compressed, for the peers that only read).",
        "",
        "Time is wall time of the whole command, from start to exit (interpreter start-up included for "
        "the Python peers); GB/s is decompressed bytes (10^9) per second of the median; "
        f"**module ÷ peer** is the module's speed with `threads=0` over the peer's (above 1: the module "
        "is faster); CPU s is the median of the user and system time of the command and all its "
        "processes; peak RSS is the largest resident set of any one process of the command. "
        "This project's rows are in bold.",
        "",
        "Software: " + "; ".join(run["software"]) + ".",
        "",
        "Commands (LIST: the workload's file names, NUL-separated). `bench/count_rapidgzip.py` calls "
        "the `rapidgzip` command's own entry point with `--count -P N FILE` once per file inside one "
        "process, since starting its Python wrapper anew costs about 30 ms a file:",
        "",
        *(f"- {label}: `{command}`" for label, command in run["commands"]),
    ]
    for workload in run["workloads"]:
        reference = median(result(workload, REFERENCE)["seconds"])
        size = workload["uncompressed_bytes"]
        lines += [
            "",
            f"## {workload['name']}: {workload['description']}",
            "",
            f"{workload['files']:,} file(s), {workload['compressed_bytes'] / GB:.2f} GB compressed, "
            f"{size:,} bytes ({size / GB:.2f} GB) decompressed.",
            "",
            "| peer | median s | min–max s | GB/s | module ÷ peer | CPU s | peak RSS MiB |",
            "|---|---:|---:|---:|---:|---:|---:|",
        ]
        for r in sorted(workload["results"], key=lambda r: median(r["seconds"])):
            name = f"**{cell(r['label'])}**" if r["is_module"] else cell(r["label"])
            seconds = median(r["seconds"])
            lines.append(
                f"| {name} | {seconds:.3f} | {min(r['seconds']):.3f}–{max(r['seconds']):.3f} | "
                f"{size / GB / seconds:.2f} | {seconds / reference:.2f} | "
                f"{f'{median_cpu(r):.2f}' if has_cpu(r) else ''} | {r['peak_rss_kib'] / 1024:.0f} |")
    path.write_text("\n".join(lines) + "\n")


LEGEND = [(REFERENCE, PROJECT_COLOURS[REFERENCE], None), (COMMAND, PROJECT_COLOURS[COMMAND], None),
          ("the fastest other tool on that workload", PEER_COLOUR, None),
          ("only reading the files, no inflate", READING_COLOUR, "//"),
          (STATISTICS_LABELS[0], STATISTICS_COLOURS[0], None), (STATISTICS_LABELS[1], STATISTICS_COLOURS[1], None)]


def draw_workload(axis, workload):
    """GB/s from 0 of this project's two, the fastest other tool and only reading, where timed."""
    peer = fastest_peer(workload)
    chosen = [(r, colour, hatch) for r, (_, colour, hatch) in
              zip((result(workload, REFERENCE), result(workload, COMMAND), peer, reading_only(workload)), LEGEND) if r]
    speeds = [workload["uncompressed_bytes"] / GB / median(r["seconds"]) for r, _, _ in chosen]
    draw_bars(axis, [r["label"].replace(" (reading only)", "") for r, _, _ in chosen], speeds,
              [c for _, c, _ in chosen], [h for _, _, h in chosen])
    if peer:
        ratios = (f"over the fastest other tool: module {speed_over(workload, REFERENCE, peer):.2f}×,\n"
                  f"fna-bytes {speed_over(workload, COMMAND, peer):.2f}×")
    else:
        ratios = (f"no other tool timed; over only reading:\nmodule {speed_over(workload, REFERENCE, reading_only(workload)):.2f}×, "
                  f"fna-bytes {speed_over(workload, COMMAND, reading_only(workload)):.2f}×")
    cold = ", from disk" if workload["cold"] else ""
    axis.set_title(f"{workload['name']}{cold}: {workload['files']:,} file(s)\n{ratios}", fontsize=8.5)


def draw_bars(axis, labels, speeds, colours, hatches):
    """Bars of GB/s from 0, each with its figure above it and its label below."""
    bars = axis.bar(range(len(speeds)), speeds, 0.7, color=colours, edgecolor="black", linewidth=0.6)
    for bar, hatch, speed in zip(bars, hatches, speeds):
        bar.set_hatch(hatch)
        axis.annotate(f"{speed:.2f}", (bar.get_x() + bar.get_width() / 2, speed), xytext=(0, 2),
                      textcoords="offset points", ha="center", va="bottom", fontsize=8)
    axis.set_xticks(range(len(speeds)))
    axis.set_xticklabels([textwrap.fill(label, 11 if len(labels) < 5 else 9) for label in labels],
                        fontsize=7 if len(labels) < 5 else 6)
    axis.set_ylim(0, max(speeds) * 1.15)  # room for the figures above the bars
    axis.tick_params(axis="y", labelsize=8)


def draw_statistics(axis, workload, cpus):
    """GB/s from 0 of fna-bytes -j 0 and of every statistics row timed on the workload."""
    found = [(COMMAND, result(workload, COMMAND)), *statistics_results(workload, cpus)]
    colours = [PROJECT_COLOURS[COMMAND], *STATISTICS_COLOURS] + [PEER_COLOUR] * len(found)
    # Shortened to fit six bars: the module's call without its name, its argument a word of its own.
    draw_bars(axis, [label.replace("module ", "").replace("(", " (") for label, _ in found],
              [workload["uncompressed_bytes"] / GB / median(r["seconds"]) for _, r in found],
              colours[:len(found)], [None] * len(found))
    times = {label: median(r["seconds"]) for label, r in found}
    axis.set_title(f"{workload['name']}: sequence statistics\n--stats takes "
                   f"{times[STATS_COMMAND] / times[COMMAND]:.2f}× the plain count's time,\n"
                   f"is {times[SEQKIT] / times[STATS_COMMAND]:.1f}× as fast as seqkit", fontsize=8.5)


def write_chart(path, run):
    columns = 4
    with_statistics = [w for w in run["workloads"] if statistics_results(w, run["cpus"])]
    panels = len(run["workloads"]) + len(with_statistics)
    rows = -(-panels // columns)
    figure, axes = plt.subplots(rows, columns, figsize=(12, 4 * rows + 1.1), squeeze=False)
    for axis, workload in zip(axes.flat, run["workloads"]):
        draw_workload(axis, workload)
    for axis, workload in zip(list(axes.flat)[len(run["workloads"]):], with_statistics):
        draw_statistics(axis, workload, run["cpus"])
    for axis in list(axes.flat)[panels:]:
        axis.set_visible(False)
    for row in axes:
        row[0].set_ylabel("decompressed GB/s, median", fontsize=8.5)
    rounds = f"{run['rounds']} round{'s' if run['rounds'] > 1 else ''}"
    figure.suptitle(f"Counting decompressed bytes, and sequence statistics: fast-reader (red, orange, purples) "
                    f"and the other tools\n"
                    f"{run['cpus']} CPUs, {rounds}, medians; run of {run['started']} at commit {run['commit']}"
                    f"{' (QUICK smoke run)' if run['quick'] else ''}", fontsize=11)
    handles = [matplotlib.patches.Patch(facecolor=colour, edgecolor="black", hatch=hatch, label=label)
               for label, colour, hatch in LEGEND]
    figure.legend(handles=handles, loc="upper center", ncol=3, fontsize=9, frameon=False,
                  bbox_to_anchor=(0.5, 1 - 0.75 / figure.get_figheight()))
    figure.tight_layout(rect=(0, 0, 1, 1 - 1.3 / figure.get_figheight()))
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json_path", type=pathlib.Path, help="a run's latest.json")
    redraw(parser.parse_args().json_path)


if __name__ == "__main__":
    main()
