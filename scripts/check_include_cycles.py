#!/usr/bin/env python3
"""Fails when files of lib/, programs/, tests/ (or fuzz/, bench/) depend on each other in a circle.

A header and the source of the same name in the same folder count as one unit
(Foo.h with Foo.cpp), since they stand or fall together: a.cpp including b.h
while b.h includes a.h is a circle between a and b as much as two headers
including each other is. Only quoted includes are followed, resolved the way
the build resolves them: beside the including file, then against each of the
include roots below. Every circle found is printed, one per line, and the
status is 1; with none, the status is 0.

Usage: check_include_cycles.py [PROJECT_ROOT]  (default: the folder above this script)
"""

import re
import sys
from pathlib import Path

SCANNED = ["lib", "programs", "tests", "fuzz", "bench"]
# Where a quoted include is looked for after the including file's own folder.
INCLUDE_ROOTS = ["lib", "programs", "tests/support", "tests", "fuzz", "include"]
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def unit_of(path: Path, root: Path) -> str:
    return str(path.relative_to(root).with_suffix(""))


def resolve(name: str, including: Path, root: Path):
    for folder in [including.parent] + [root / r for r in INCLUDE_ROOTS]:
        candidate = (folder / name).resolve()
        if candidate.is_file() and candidate.is_relative_to(root):
            return candidate
    return None


def edges(root: Path):
    graph = {}
    for top in SCANNED:
        for path in sorted((root / top).rglob("*")):
            # The tests' data holds a circle on purpose, for the test of this check.
            if path.suffix not in SUFFIXES or not path.is_file() or "data" in path.relative_to(root).parts:
                continue
            unit = unit_of(path, root)
            targets = graph.setdefault(unit, set())
            for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                found = resolve(name, path, root)
                if found is not None and unit_of(found, root) != unit:
                    targets.add(unit_of(found, root))
    return graph


def circles(graph):
    """The strongly connected components of more than one unit (Tarjan's, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent).resolve()
    found = circles(edges(root))
    for component in found:
        print("include circle: " + " <-> ".join(component))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
