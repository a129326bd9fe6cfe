#!/usr/bin/env python3
"""python_read.py ARCHIVE: reads every member of ARCHIVE through the Python
module lhx, LhaFile.open(member).read(65536) in a loop, and prints the bytes
read, the seconds taken and the peak resident memory above the interpreter's
own (the high-water mark once lhx is imported, before the archive is opened).

Run it with the interpreter that has lhx installed, for example
build/python-venv/bin/python bench/python_read.py ../shared/bench/mixed-lh5.lzh
"""

from __future__ import annotations

import resource
import sys
import time


def peak_rss_kib() -> int:
    """The process's peak resident set so far, in KiB."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak // 1024 if sys.platform == "darwin" else peak


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    path = sys.argv[1]
    import lhx

    interpreter = peak_rss_kib()
    members = total = 0
    start = time.perf_counter()
    with lhx.LhaFile(path) as archive:
        for info in archive:
            with archive.open(info) as member:
                while data := member.read(65536):
                    total += len(data)
            members += 1
    seconds = time.perf_counter() - start
    above = peak_rss_kib() - interpreter
    rate = total / seconds / 1e6 if seconds > 0 else float("inf")
    print(
        f"{path}: {members} members, {total} bytes in {seconds:.3f} s ({rate:.1f} MB/s); "
        f"peak RSS {above / 1024:.1f} MB above the interpreter's own {interpreter / 1024:.1f} MB"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
