#!/usr/bin/env python3
"""Builds the fuzz seeds of the later methods from member records of the fixtures.

The fixtures' first members are too large to fit the fuzzer's 64 KiB inputs, so
each seed holds small members of one method: level-0 records cut from the test
fixtures, some relabelled to a method no fixture has ("-lz4-" is stored like
"-lh0-", "-lhx-" reads "-lh7-" bodies). Writes fuzz/seeds/*.lzh; run from
anywhere: python3 fuzz/make-seeds.py
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "data"
SEEDS = ROOT / "fuzz" / "seeds"

SMALL = ["deep\\a\\b\\c\\leaf.txt", "sizes\\8192.txt", "data\\runs.dat"]
STORED = ["one.txt", "deep\\a\\b\\c\\leaf.txt", "sizes\\8192.txt"]
LARGER = ["deep\\a\\b\\c\\leaf.txt", "data\\runs.dat", "sizes\\65536.txt"]

# seed name: (fixture, members, method of the members taken, method written instead)
SEED_MEMBERS = {
    "lh1.lzh": ("lh1-level0.lzh", SMALL, "-lh1-", "-lh1-"),
    "lz5.lzh": ("lz5-level0.lzh", SMALL, "-lz5-", "-lz5-"),
    "lzs.lzh": ("lzs-level0.lzh", SMALL, "-lzs-", "-lzs-"),
    "lz4.lzh": ("lh0-level0.lzh", STORED, "-lh0-", "-lz4-"),
    "lhx.lzh": ("lh7-level0.lzh", LARGER, "-lh7-", "-lhx-"),
}


def level0_records(archive: bytes):
    """Yields (method, name, record) for each level-0 member up to the end marker."""
    pos = 0
    while pos < len(archive) and archive[pos] != 0:
        header_size = archive[pos] + 2
        comp_size = struct.unpack_from("<I", archive, pos + 7)[0]
        name = archive[pos + 22:pos + 22 + archive[pos + 21]].decode("latin-1")
        yield archive[pos + 2:pos + 7].decode(), name, archive[pos:pos + header_size + comp_size]
        pos += header_size + comp_size


def relabelled(record: bytes, method: str) -> bytes:
    """The record with another method; the header checksum (byte 1) follows it."""
    header = bytearray(record[:record[0] + 2])
    header[2:7] = method.encode()
    header[1] = sum(header[2:]) & 0xFF
    return bytes(header) + record[len(header):]


def main():
    SEEDS.mkdir(exist_ok=True)
    for seed, (fixture, names, taken, written) in SEED_MEMBERS.items():
        records = {name: record for method, name, record in level0_records((FIXTURES / fixture).read_bytes())
                   if method == taken}
        data = b"".join(relabelled(records[name], written) for name in names) + b"\0"
        (SEEDS / seed).write_bytes(data)
        print(f"{seed}: {len(data)} bytes")


if __name__ == "__main__":
    main()
