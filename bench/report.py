#!/usr/bin/env python3
"""report.py: the table that ./dev.sh bench prints at its end.

It reads hyperfine's JSON export of the timed rounds (one run per command and
round, a first round named "warmup" left out) and the bench's plan, a TSV of
the timed commands in their order: name, peak RSS in KiB of the checked run
(0: none), the stored copy of the same content, the write floor of the same
content, and the archive's method. For each command it prints the medians of
its wall and CPU (user + system) times, its peak RSS and a note: its time
against the command it is measured by, with the goal where there is one. CPU
time is the steadier one while other work shares the cores; the goals are
stated in wall time.

Standard library only.
"""

from __future__ import annotations

import argparse
import csv
import json
import statistics
from dataclasses import dataclass


# The goal of an archive's time against its stored copy, by method.
STORED_GOAL = {"-lh1-": "10", "-lz5-": "2.5"}
STORED_GOAL_DEFAULT = "2"

# The goal of an archive's time against the write floor, by method, where it has one.
FLOOR_GOAL = {"-lh5-": " (goal: at most 4)", "-lh7-": " (goal: at most 3)"}

# The goal of a run with threads, where it has one: against the write floor
# for the archives of several members, against one thread for one member.
THREADS_GOAL = {
    "mixed-lh5.lzh --threads=2": " (goal: at most 3 x floor)",
    "mixed-lh7.lzh --threads=2": " (goal: at most 2.5 x floor)",
    "mixed-lh5.lzh --threads=8": " (goal: at most 1.5 x floor)",
    "mixed-lh7.lzh --threads=8": " (goal: at most 1.3 x floor)",
    **{
        f"joined-{method}.lzh --threads={threads}": f" (goal: at most {goal} x one thread)"
        for method in ("lh5", "lh7")
        for threads, goal in ((2, "0.6"), (4, "0.35"), (8, "0.2"))
    },
}


@dataclass
class Command:
    name: str
    rss_kb: int
    stored: str
    floor: str
    method: str


def read_plan(path: str) -> list[Command]:
    with open(path, encoding="utf-8", newline="") as plan:
        return [
            Command(name, int(rss_kb), stored, floor, method)
            for name, rss_kb, stored, floor, method in csv.reader(plan, delimiter="\t", quoting=csv.QUOTE_NONE)
        ]


def medians(path: str) -> tuple[dict[str, float], dict[str, float]]:
    """The median wall and CPU seconds of each command, the warmup left out."""
    with open(path, encoding="utf-8") as results:
        runs = json.load(results)["results"]
    wall: dict[str, list[float]] = {}
    cpu: dict[str, list[float]] = {}
    for run in runs:
        if run["command"] == "warmup":
            continue
        wall.setdefault(run["command"], []).append(run["mean"])
        cpu.setdefault(run["command"], []).append(run["user"] + run["system"])
    return (
        {name: statistics.median(times) for name, times in wall.items()},
        {name: statistics.median(times) for name, times in cpu.items()},
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True, help="hyperfine's JSON export")
    parser.add_argument("--plan", required=True, help="the timed commands, as a TSV")
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--worst-rounds", type=int, required=True, help="the rounds the worst case ran in")
    parser.add_argument("--worst-budget", type=int, required=True, help="the seconds it may take in them")
    parser.add_argument("--lh5-archive", default="", help="the -lh5- archive it is measured against")
    args = parser.parse_args()

    commands = read_plan(args.plan)
    wall, cpu = medians(args.results)

    def compare(a: str, b: str, percent: bool = False) -> str:
        """Command a against command b in wall and CPU time, as a ratio or as a's extra cost."""
        if percent:
            return f"{(wall[a] / wall[b] - 1) * 100:+.1f}% wall, {(cpu[a] / cpu[b] - 1) * 100:+.1f}% CPU"
        return f"{wall[a] / wall[b]:.2f} x wall, {cpu[a] / cpu[b]:.2f} x CPU"

    def note(command: Command) -> str:
        name = command.name
        first, _, rest = name.partition(" ")  # "ARCHIVE" and what follows it
        if name.endswith(" floor"):
            return "write floor"
        if name.endswith("-stored.lzh"):
            return f"baseline; vs floor: {compare(name, command.floor)} (goal: at most 1.3)"
        if name == "worstcase.lzh":
            text = (
                f"vs {args.lh5_archive}: {compare(name, args.lh5_archive)} (goal: at most 3); "
                f"{args.worst_rounds} runs"
            )
            if args.worst_rounds < args.rounds:
                text += f", more would take over {args.worst_budget} s"
            return text
        if name.startswith("worstcase.lzh --threads="):
            reference = f"{args.lh5_archive} {rest}"
            return f"vs {reference}: {compare(name, reference)} (goal: at most 3); {args.worst_rounds} runs"
        if name.endswith(" --threads=1"):
            return f"vs floor: {compare(name, command.floor)}"
        if " --threads=" in name:
            return (
                f"vs {first} --threads=1: {compare(name, f'{first} --threads=1')}"
                f"; vs floor: {compare(name, command.floor)}{THREADS_GOAL.get(name, '')}"
            )
        if name.endswith(" unchecked"):
            checked = name.removesuffix(" unchecked")
            return f"the member check costs {compare(checked, name, percent=True)} (goal: under 5%)"
        if name.endswith(" api"):
            program = name.removesuffix(" api")
            return f"the C API's read loop against lhx: {compare(name, program, percent=True)} (goal: CPU at most +5%)"
        if name.endswith(" python"):
            api = name.removesuffix(" python") + " api"
            return f"Python against the C API: {compare(name, api)} (goal: at most 1.11 x, 90% of its speed)"
        stored_goal = STORED_GOAL.get(command.method, STORED_GOAL_DEFAULT)
        return (
            f"vs stored: {compare(name, command.stored)} (goal: at most {stored_goal}); "
            f"vs floor: {compare(name, command.floor)}{FLOOR_GOAL.get(command.method, '')}"
        )

    print(f"bench: medians of {args.rounds} alternating runs; peak RSS of the checked run:")
    print(f"bench:   {'':<26} {'wall s':>9} {'CPU s':>9} {'peak RSS':>9}")
    for command in commands:
        rss = f"{command.rss_kb / 1024:.1f} MB" if command.rss_kb > 0 else "-"
        print(
            f"bench:   {command.name:<26} {wall[command.name]:9.3f} {cpu[command.name]:9.3f} {rss:>9}  "
            f"{note(command)}"
        )


if __name__ == "__main__":
    main()
