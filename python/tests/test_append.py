"""Mode "a": members added to an archive on a path, an old member of a new
member's path replaced, the old members kept byte for byte whatever wrote
them, and the path left as it was by every failure."""

from __future__ import annotations

import io
import os
from pathlib import Path

import pytest

import lhx
from conftest import DATA
from test_write import NOISE, TEXT, kept, members


def contents(path: Path) -> list[tuple[str, bytes]]:
    return [(name, data) for name, _, data, *_ in members(path.read_bytes())]


def test_adds_replaces_and_makes_a_missing_archive(tmp_path: Path) -> None:
    path = tmp_path / "a.lzh"
    with lhx.LhaFile(path, "a") as archive:
        archive.writestr("a.txt", b"first a")
        archive.writestr("d/b.txt", TEXT)
    os.chmod(path, 0o640)
    (tmp_path / "c.txt").write_bytes(b"c from disk")
    with lhx.LhaFile(path, "a", header_level=0) as archive:
        archive.writestr("d/b.txt", b"second b")
        archive.write(tmp_path / "c.txt", "c.txt")
        archive.mkdir("e")
        with archive.open("f.txt", "w") as member:
            member.write(NOISE)
    assert contents(path) == [
        ("a.txt", b"first a"),
        ("d/b.txt", b"second b"),
        ("c.txt", b"c from disk"),
        ("e/", b""),
        ("f.txt", NOISE),
    ]
    assert os.stat(path).st_mode & 0o7777 == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.lzh", "c.txt"]
    kept(path)


@pytest.mark.parametrize("fixture", ["lh1-level0.lzh", "lh5-level3.lzh", "amiga-comment-level1.lzh", "pm2-level0.pma"])
def test_keeps_other_archivers_members_byte_for_byte(tmp_path: Path, fixture: str) -> None:
    old = (DATA / fixture).read_bytes()
    end = len(old.rstrip(b"\x1a")) - 1  # the end marker, before any padding
    path = tmp_path / "a.lzh"
    path.write_bytes(old)
    with lhx.LhaFile(path) as reading:
        before = [(info.filename, reading.read(info)) for info in reading.infolist()]
    with lhx.LhaFile(path, "a") as archive:
        archive.writestr("new.txt", b"new")
    now = path.read_bytes()
    assert now[:end] == old[:end]
    assert contents(path) == before + [("new.txt", b"new")]


def test_an_exception_or_a_damaged_archive_leaves_the_path(tmp_path: Path) -> None:
    path = tmp_path / "a.lzh"
    with lhx.LhaFile(path, "w") as archive:
        archive.writestr("a", b"a")
    good = path.read_bytes()
    with pytest.raises(RuntimeError):
        with lhx.LhaFile(path, "a") as archive:
            archive.writestr("b", TEXT)
            raise RuntimeError("stop")
    assert path.read_bytes() == good
    damaged = bytearray(good)
    damaged[21] ^= 1  # the header's CRC-16
    path.write_bytes(damaged)
    with pytest.raises(lhx.BadLhaFile):
        lhx.LhaFile(path, "a")
    program = b"MZ\x90 a program, then its archive. " + bytes(480) + good
    path.write_bytes(program)
    with pytest.raises(lhx.BadLhaFile, match="an archive inside a program is not updated") as refused:
        lhx.LhaFile(path, "a")
    assert refused.value.code == lhx.ErrorCode.USAGE
    assert path.read_bytes() == program
    with pytest.raises(ValueError, match="not to a file object"):
        lhx.LhaFile(io.BytesIO(good), "a")
    assert [p.name for p in tmp_path.iterdir()] == ["a.lzh"]


def test_a_full_disk_leaves_the_archive_as_it_was(small_disk: Path) -> None:
    path = small_disk / "a.lzh"
    with lhx.LhaFile(path, "w") as archive:
        archive.writestr("a", b"a")
    old = path.read_bytes()
    with pytest.raises(OSError) as full:
        with lhx.LhaFile(path, "a") as archive:
            archive.writestr("noise", NOISE)
            archive.writestr("more", NOISE + NOISE)
    assert "No space left on device" in str(full.value)
    assert path.read_bytes() == old
    assert [p.name for p in small_disk.iterdir()] == ["a.lzh"]
