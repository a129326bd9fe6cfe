#!/usr/bin/env python3
"""Builds sample.lzh from complete member records of the test fixtures.

A member record is its header followed by its compressed body, so records cut
from different archives can be concatenated as they are; a single 0 byte ends
the archive. Run from anywhere: python3 sample/make-sample.py
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "data"

# (fixture, printed path of the member to take), in the sample's order.
MEMBERS = [
    ("lh0-level0.lzh", "one.txt"),
    ("lh5-level2.lzh", "deep\\a\\b\\c\\leaf.txt"),
    ("lh6-level1.lzh", "data\\runs.dat"),
    ("lh7-level2.lzh", "sizes\\8192.txt"),
]


def records(archive: bytes):
    """Yields (record bytes, level) for each member up to the end marker."""
    pos = 0
    while pos < len(archive) and archive[pos] != 0:
        level = archive[pos + 20]
        comp_size = struct.unpack_from("<I", archive, pos + 7)[0]
        if level == 2:
            header_size = struct.unpack_from("<H", archive, pos)[0]
        else:
            # Levels 0 and 1: the first byte counts the bytes after the first two;
            # a level-1 record's size field also covers its extended headers.
            header_size = archive[pos] + 2
        end = pos + header_size + comp_size
        yield archive[pos:end], level
        pos = end


def printed_path(record: bytes, level: int) -> str:
    """The path as the extractor prints it, enough to pick members by name."""
    if level in (0, 1):
        name_length = record[21]
        name = record[22:22 + name_length]
    else:
        name = b""
    directory = b""
    # Extended headers: level 1 behind the base header, level 2 at offset 24.
    if level == 1:
        pos = 22 + record[21] + 3
    elif level == 2:
        pos = 24
    else:
        return name.decode("latin-1")
    header_end = struct.unpack_from("<H", record, 0)[0] if level == 2 else len(record)
    while pos + 2 <= header_end:
        size = struct.unpack_from("<H", record, pos)[0]
        if size == 0:
            break
        kind = record[pos + 2]
        data = record[pos + 3:pos + size]
        if kind == 0x01:
            name = data
        elif kind == 0x02:
            directory = data.replace(b"\xff", b"\\")
            if not directory.endswith(b"\\"):
                directory += b"\\"
        pos += size
    return (directory + name).decode("latin-1")


def main() -> None:
    out = bytearray()
    for fixture, wanted in MEMBERS:
        found = [r for r, level in records((FIXTURES / fixture).read_bytes())
                 if printed_path(r, level) == wanted]
        if len(found) != 1:
            raise SystemExit(f"{fixture}: no single member {wanted}")
        out += found[0]
    out += b"\x00"
    (ROOT / "sample" / "sample.lzh").write_bytes(out)
    print(f"sample/sample.lzh: {len(MEMBERS)} members, {len(out)} bytes")


if __name__ == "__main__":
    main()
