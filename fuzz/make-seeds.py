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

# PMarc's archives (tests/data/*.pma) are seeds as they are. Besides them: a
# "-pm2-" member with a comment, padded to 128 bytes as PMarc pads, and the same
# archive behind a PMarc self-extracting program ("-pms-" at offset 2).
PMARC_HELLO = bytes.fromhex("""
    50 7F 2D 70 6D 32 2D 16 00 00 00 80 00 00 00 00 00 00 00 20 00 09 48 45 4C 4C 4F 2E 54 58 54 84
    97 54 68 69 73 20 69 73 20 61 20 63 6F 6D 6D 65 6E 74 20 61 74 74 61 63 68 65 64 20 74 6F 20 74
    68 65 20 66 69 6C 65 20 68 65 6C 6C 6F 2E 74 78 74 2E EC A8 07 00 00 00 00 00 F8 00 10 31 90 3E
    8B C9 3A 15 95 83 F2 00 00 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A 1A""")


def pmarc_program(archive: bytes) -> bytes:
    code = (b"PMsfx Version 2.00 for CP/M \xC3\x00\x01 " * 80)[:2150]
    return b"\x18\x79-pms-" + code + archive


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
    for seed, data in {"pm2-comment.lzh": PMARC_HELLO, "pms.lzh": pmarc_program(PMARC_HELLO)}.items():
        (SEEDS / seed).write_bytes(data)
        print(f"{seed}: {len(data)} bytes")


if __name__ == "__main__":
    main()
