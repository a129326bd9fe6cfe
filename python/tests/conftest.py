"""Fixtures of the repository's tests/data, and archives crafted byte by byte."""

from __future__ import annotations

import csv
import io
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"


def read_manifest(name: str) -> list[dict[str, str]]:
    with open(DATA / name, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def slashed(printed: str) -> str:
    """A path as the lhx program prints it, in the module's form: '/' between levels."""
    return printed.replace("\\", "/")


def members_by_archive() -> dict[str, list[dict[str, str]]]:
    """Every fixture archive's manifest lines, in archive order; a line of
    MANIFEST-ext.tsv has a kind and an mtime, one of MANIFEST-names.tsv the
    stored name bytes. The manifests hold the paths the lhx program prints,
    joined with backslashes; "path" here is the module's, joined with "/",
    and "printed_path" the program's."""
    archives: dict[str, list[dict[str, str]]] = {}
    for manifest in ("MANIFEST.tsv", "MANIFEST-ext.tsv", "MANIFEST-names.tsv"):
        for line in read_manifest(manifest):
            line["printed_path"] = line["path"]
            line["path"] = line["path"].replace("\\", "/")
            archives.setdefault(line["archive"], []).append(line)
    return archives


# ---- Crafting archives ----


def crc16(data: bytes) -> int:
    """CRC-16/ARC: polynomial 0xA001 reflected, initial value 0."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def dos_time(year: int, month: int, day: int, hour: int = 0, minute: int = 0, second: int = 0) -> int:
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second // 2


def level0(
    name: bytes | str,
    body: bytes = b"",
    *,
    method: bytes = b"-lh0-",
    original_size: int | None = None,
    crc: int | None = None,
    time: int = dos_time(2001, 2, 3, 4, 5, 6),
    attribute: int = 0x20,
) -> bytes:
    """A level-0 member: its header (size byte, checksum, method, compressed
    and original size, MS-DOS time, attribute, level 0, name, CRC-16) and body."""
    if isinstance(name, str):
        name = name.encode()
    header = (
        method
        + struct.pack("<IIIBB", len(body), len(body) if original_size is None else original_size, time, attribute, 0)
        + bytes([len(name)])
        + name
        + struct.pack("<H", crc16(body) if crc is None else crc)
    )
    return bytes([len(header), sum(header) & 0xFF]) + header + body


def archive(*members: bytes) -> bytes:
    """The members, then the end marker."""
    return b"".join(members) + b"\x00"


def stored(name: bytes | str, content: bytes) -> bytes:
    return level0(name, content)


def directory(name: str) -> bytes:
    return level0(name, method=b"-lhd-")


def link(name: str, target: str) -> bytes:
    return level0(f"{name}|{target}", method=b"-lhd-")


class Unseekable(io.RawIOBase):
    """A binary file that reads front to back only, as a pipe does."""

    def __init__(self, data: bytes, piece: int | None = None) -> None:
        super().__init__()
        self._data = io.BytesIO(data)
        self._piece = piece

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def readinto(self, buffer) -> int:
        size = len(buffer) if self._piece is None else min(len(buffer), self._piece)
        data = self._data.read(size)
        buffer[: len(data)] = data
        return len(data)


@pytest.fixture
def write_archive(tmp_path):
    """Writes archive bytes to a file of tmp_path and gives its path."""

    def write(data: bytes, name: str = "a.lzh") -> Path:
        path = tmp_path / name
        path.write_bytes(data)
        return path

    return write


@pytest.fixture
def small_disk(tmp_path: Path):
    """A file system of 256 KiB, where root may mount one."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("a small file system needs root")
    mount = tmp_path / "small"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(mount)], capture_output=True).returncode:
        pytest.skip("cannot mount a tmpfs here")
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=False)
