"""One command run against two or more builds of korvane, in alternating rounds, and its figures
side by side: a change's cost on a whole job (a backtest, a bench of live calls or streams).

Each round runs the command once per build, in turn (the order rotating from round to round, so
that neither build always runs first on a warming or cooling machine), with PYTHONPATH set to
that build's extension, and `{build}` in the command replaced by that build's directory (a
benchmark program of each build); the wall time and the CPU time (user and system, of the command
and every process it started) of each run are taken. When the command's last line of output is a
JSON object, its numbers (or the medians of its lists of numbers) are kept as further figures; when
its whole output is a Google Benchmark JSON report (--benchmark_format=json), each benchmark's time
and counters.
Prints, per figure, each build's median over the rounds and the least and most of its runs, and
the ratio of each build's median to the first build's.

    bench/compare_builds.py --build before=/tmp/k-before/build --build after=build --rounds 5 \\
        -- /usr/bin/python3 examples/main.py

A stand-in binary (KORVANE_BYBIT_MOCK) that is given stays the same for every build: the figures
then tell the builds apart, not their stand-ins.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run_once(command, build, extra_env):
    env = dict(os.environ, **extra_env)
    env["PYTHONPATH"] = os.path.join(build, "python", "primary")
    began = time.perf_counter()
    command = [part.replace("{build}", build) for part in command]
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = process.communicate()
    wall = time.perf_counter() - began
    if process.returncode != 0:
        sys.exit(f"{command} failed under {build} ({process.returncode}):\n{err[-4000:]}")
    figures = {"wall_s": wall}
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    if isinstance(report, dict) and isinstance(report.get("benchmarks"), list):
        for entry in report["benchmarks"]:
            if entry.get("run_type", "iteration") != "iteration":
                continue
            figures[f"{entry['name']} ({entry.get('time_unit', 'ns')})"] = float(entry["real_time"])
            for key, value in entry.items():
                if key not in BENCHMARK_FIELDS and isinstance(value, (int, float)) and not isinstance(value, bool):
                    figures[f"{entry['name']} {key}"] = float(value)
        return figures
    lines = [line for line in out.splitlines() if line.strip()]
    if lines:
        try:
            reported = json.loads(lines[-1])
        except ValueError:
            reported = None
        if isinstance(reported, dict):
            for key, value in flatten(reported):
                figures[key] = value
    return figures


# A Google Benchmark entry's own fields, which are no counters.
BENCHMARK_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
                    "iterations", "real_time", "cpu_time"}


def flatten(reported, prefix=""):
    for key, value in reported.items():
        name = f"{prefix}{key}"
        if isinstance(value, bool):
            continue
        if isinstance(value, (int, float)):
            yield name, float(value)
        elif isinstance(value, list) and value and all(isinstance(v, (int, float)) for v in value):
            yield name, float(statistics.median(value))
        elif isinstance(value, dict):
            yield from flatten(value, name + ".")


def children_cpu():
    """The CPU time of every child reaped so far (a run's processes are reaped with it: each
    waits for those it starts), so a run's own is the difference across it."""
    import resource
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append", required=True, help="name=build directory (two or more)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--env", action="append", default=[], help="NAME=value for every run")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command or len(args.build) < 2:
        parser.error("give two builds or more and a command")
    builds = [entry.split("=", 1) for entry in args.build]
    extra_env = dict(entry.split("=", 1) for entry in args.env)
    runs = {name: [] for name, _ in builds}
    for round_ in range(args.rounds):
        order = builds[round_ % len(builds):] + builds[:round_ % len(builds)]
        for name, build in order:
            cpu = children_cpu()
            figures = run_once(command, build, extra_env)
            figures["cpu_s"] = children_cpu() - cpu
            runs[name].append(figures)
            print(f"round {round_ + 1} {name}: wall {figures['wall_s']:.3f} s, cpu {figures['cpu_s']:.3f} s",
                  file=sys.stderr, flush=True)
    first = builds[0][0]
    keys = [key for key in runs[first][0] if all(key in r for runs_ in runs.values() for r in runs_)]
    print(f"{' '.join(command)}: {args.rounds} rounds, median [least, most]")
    header = "| figure | " + " | ".join(name for name, _ in builds) + " | " + \
             " | ".join(f"{name}/{first}" for name, _ in builds[1:]) + " |"
    print(header)
    print("|" + "---|" * (1 + 2 * len(builds) - 1))
    for key in keys:
        cells, medians = [], {}
        for name, _ in builds:
            values = [r[key] for r in runs[name]]
            medians[name] = statistics.median(values)
            cells.append(f"{medians[name]:.4g} [{min(values):.4g}, {max(values):.4g}]")
        ratios = [f"{medians[name] / medians[first]:.3f}" if medians[first] else "-" for name, _ in builds[1:]]
        print(f"| {key} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |")


if __name__ == "__main__":
    main()
