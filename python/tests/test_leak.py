"""Opening and closing archives leaves nothing behind."""

from __future__ import annotations

import io
import os
import resource
import sys

import pytest

import lhx
from conftest import DATA, Unseekable, archive, stored

SMALL = archive(stored("a.txt", b"alpha"), stored("b.txt", b"beta"))
DAMAGED = archive(stored("a.txt", b"alpha")[:-1] + b"A")


def resident_kib() -> int:
    """The resident set now where /proc tells it, else its peak so far."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except OSError:
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return peak // 1024 if sys.platform == "darwin" else peak


def cycle() -> None:
    # Each way in: a path (a descriptor of its own), a seekable and an
    # unseekable file object, a member left half read, and a failure.
    with lhx.LhaFile(DATA / "lh5-level2.lzh") as lha:
        with lha.open("text.txt") as member:
            member.read(1000)
    with lhx.LhaFile(io.BytesIO(SMALL)) as lha:
        assert lha.read("b.txt") == b"beta"
    with lhx.LhaFile(Unseekable(SMALL)) as lha:
        assert lha.testlha() is None
    try:
        lhx.LhaFile(io.BytesIO(DAMAGED)).read("a.txt")
    except lhx.BadLhaFile:
        pass


@pytest.mark.skipif(not hasattr(resource, "getrusage"), reason="no resource usage")
def test_ten_thousand_opens_leave_the_memory_flat() -> None:
    for _ in range(500):  # the allocator's pools and the caches settle
        cycle()
    before = resident_kib()
    for _ in range(10_000):
        cycle()
    grown = resident_kib() - before
    # Every cycle makes four readers of a 128 KiB buffer each: one kept
    # would show as 5 GB, a Python object kept per cycle as megabytes.
    assert grown < 2048, f"resident memory grew by {grown} KiB over 10,000 cycles"
