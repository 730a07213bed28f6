"""Where and when a benchmark ran, taken from the run itself: the date, the CPUs, the commit."""
import datetime
import os
import pathlib
import platform
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def as_ranges(numbers):
    """8, 9, 10, 12 as "8-10,12", as taskset -c takes them."""
    ranges = []
    for n in sorted(numbers):
        if ranges and n == ranges[-1][1] + 1:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], check=True, capture_output=True, text=True).stdout


def facts():
    """What the run is: taken when it starts, so that edits made while it runs are not counted in."""
    cpus = os.sched_getaffinity(0)
    return {
        "started": utc_now(),
        "cpus": len(cpus),
        "cpu_list": as_ranges(cpus),
        "machine_cpus": os.cpu_count(),
        "cpu_model": cpu_model(),
        "load_average_at_start": round(os.getloadavg()[0], 1),
        "commit": git("rev-parse", "--short=12", "HEAD").strip(),
        # Tracked files that differ from the commit: what was measured is not quite the commit.
        "uncommitted": [line[3:] for line in git("status", "--porcelain", "--untracked-files=no").splitlines()],
    }


def describe(run):
    """One sentence for a results file: when, on which CPUs, from which commit."""
    changes = f", with uncommitted changes to {', '.join(run['uncommitted'])}" if run["uncommitted"] else ""
    return (f"Ran {run['started']}, on {run['cpus']} CPUs ({run['cpu_list']} of the machine's "
            f"{run['machine_cpus']}, {run['cpu_model']}; load average {run['load_average_at_start']} "
            f"as it began), at commit `{run['commit']}`{changes}.")
