"""Writing archives: zipfile's writing interface, read back through LhaFile."""

from __future__ import annotations

import io
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import lhx

TEXT = b"".join(b"line %d: an archive written from Python\n" % n for n in range(20000))
NOISE = random.Random(7).randbytes(150_000)


def kept(path: Path | None, data: bytes | None = None) -> None:
    """Archives the tests write, for checking by hand: LHX_WRITER_OUT=/some/dir."""
    out = os.environ.get("LHX_WRITER_OUT")
    if out is None:
        return
    if data is None:
        data = path.read_bytes()  # type: ignore[union-attr]
    name = f"python-{os.environ.get('PYTEST_CURRENT_TEST', 'test').split(' ')[0].replace('/', '_').replace(':', '_')}"
    with open(os.path.join(out, f"{name}-{len(data)}.lzh"), "wb") as f:
        f.write(data)


class Stream(io.RawIOBase):
    """A binary file that takes bytes front to back only, as a pipe does."""

    def __init__(self, piece: int | None = None) -> None:
        super().__init__()
        self.data = bytearray()
        self._piece = piece

    def writable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def write(self, b) -> int:
        n = len(b) if self._piece is None else min(len(b), self._piece)
        self.data += bytes(b[:n])
        return n


def members(data: bytes) -> list[tuple[str, str, bytes, int | None, int | None]]:
    """(path, kind, bytes, mtime, permission bits) of every member, each member checked."""
    with lhx.LhaFile(io.BytesIO(data)) as archive:
        assert archive.testlha() is None
        return [
            (
                info.filename,
                info.kind,
                archive.read(info),
                info.mtime,
                None if info.unix_mode is None else info.unix_mode & 0o7777,
            )
            for info in archive.infolist()
        ]


def write_every_kind(archive: lhx.LhaFile, source: Path) -> None:
    archive.mkdir("docs", mode=0o750)
    info = lhx.LhaInfo("docs/dated.txt", (2001, 2, 3, 4, 5, 6))
    info.unix_mode = 0o100600
    archive.writestr(info, b"dated")
    archive.writestr("docs/empty.txt", b"")
    link = lhx.LhaInfo("docs/link")
    link.kind = "link"
    link.link_target = "text.txt"
    link.mtime = 1600000000
    archive.writestr(link, b"")
    with archive.open("docs/noise.bin", "w") as member:
        for at in range(0, len(NOISE), 7777):
            member.write(NOISE[at : at + 7777])
    archive.writestr("docs/text.txt", TEXT.decode(), compress_type="-lh7-", compresslevel=9)
    archive.write(source, "from-disk.txt")


def expect_every_kind(data: bytes) -> None:
    got = members(data)
    assert [(path, kind) for path, kind, *_ in got] == [
        ("docs/", "directory"),
        ("docs/dated.txt", "file"),
        ("docs/empty.txt", "file"),
        ("docs/link", "link"),
        ("docs/noise.bin", "file"),
        ("docs/text.txt", "file"),
        ("from-disk.txt", "file"),
    ]
    assert [content for _, _, content, *_ in got] == [b"", b"dated", b"", b"", NOISE, TEXT, b"from disk\n"]
    assert got[0][4] == 0o750 and got[1][4] == 0o600
    assert got[3][3] == 1600000000
    with lhx.LhaFile(io.BytesIO(data)) as archive:
        assert archive.getinfo("docs/link").link_target == "text.txt"
        assert archive.getinfo("docs/text.txt").compress_type == "-lh7-"
        assert archive.getinfo("docs/noise.bin").compress_type == "-lh5-"  # pushed past 64 KiB: its body stays
        assert archive.getinfo("docs/dated.txt").date_time == (2001, 2, 3, 4, 5, 6)


@pytest.fixture
def source(tmp_path: Path) -> Path:
    path = tmp_path / "source.txt"
    path.write_bytes(b"from disk\n")
    return path


@pytest.mark.parametrize("target", ["path", "seekable", "stream", "stream of single bytes"])
def test_every_kind_reads_back(tmp_path: Path, source: Path, target: str) -> None:
    path = tmp_path / "out.lzh"
    stream = io.BytesIO(b"before") if target == "seekable" else Stream(1 if "single" in target else None)
    stream.seek(0, io.SEEK_END) if target == "seekable" else None
    with lhx.LhaFile(path if target == "path" else stream, "w") as archive:
        write_every_kind(archive, source)
    if target == "path":
        data = path.read_bytes()
    elif target == "seekable":
        assert stream.getvalue().startswith(b"before")  # written from the object's position on
        data = stream.getvalue()[len(b"before") :]
    else:
        data = bytes(stream.data)
    kept(None, data)
    expect_every_kind(data)


def test_the_same_bytes_whatever_the_target(tmp_path: Path, source: Path) -> None:
    path, seekable, stream = tmp_path / "a.lzh", io.BytesIO(), Stream()
    for target in (path, seekable, stream):
        with lhx.LhaFile(target, "w") as archive:  # type: ignore[arg-type]
            archive.writestr(lhx.LhaInfo("t.txt", (2020, 1, 1, 0, 0, 0)), TEXT)
            archive.writestr(lhx.LhaInfo("n.bin", (2020, 1, 1, 0, 0, 0)), NOISE)
    assert path.read_bytes() == seekable.getvalue() == bytes(stream.data)
    assert lhx.LhaFile(path).getinfo("n.bin").compress_type == "-lh0-"  # its size known: stored


def test_the_same_bytes_whatever_the_threads() -> None:
    """A member of a few stretches of 1 MiB, compressed side by side."""
    big = b"".join(b"line %d\n" % (k * 7919 % 100003) for k in range(250_000))
    archives = []
    for threads in (1, 2, 4, 8):
        target = io.BytesIO()
        with lhx.LhaFile(target, "w", threads=threads) as archive:
            archive.writestr(lhx.LhaInfo("big.txt", (2020, 1, 1, 0, 0, 0)), big)
        archives.append(target.getvalue())
    assert len(big) > 2 << 20 and archives.count(archives[0]) == 4
    with lhx.LhaFile(io.BytesIO(archives[0])) as archive:
        assert archive.getinfo("big.txt").compress_type == "-lh5-" and archive.read("big.txt") == big


@pytest.mark.parametrize("header_level", [0, 1, 2])
@pytest.mark.parametrize("compression", ["-lh0-", "-lh5-", "-lh6-", "-lh7-"])
def test_options(tmp_path: Path, header_level: int, compression: str) -> None:
    path = tmp_path / "o.lzh"
    with lhx.LhaFile(path, "w", compression, 1, header_level=header_level, names="cp932") as archive:
        archive.writestr("日本.txt", TEXT)
    kept(path)
    with lhx.LhaFile(path) as archive:
        (info,) = archive.infolist()
        assert (info.filename, info.header_level, info.compress_type) == ("日本.txt", header_level, compression)
        assert info.raw_name == "日本.txt".encode("cp932")
        assert archive.read(info) == TEXT


def test_python_minus_c_creates_an_archive(tmp_path: Path) -> None:
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "sub" / "a.txt").write_bytes(b"a")
    (tree / "B.txt").write_bytes(TEXT)
    os.symlink("sub/a.txt", tree / "link")
    run = subprocess.run(
        [sys.executable, "-m", "lhx", "-c", "out.lzh", "tree"], cwd=tmp_path, capture_output=True, text=True
    )
    assert (run.returncode, run.stderr) == (0, "")
    kept(tmp_path / "out.lzh")
    with lhx.LhaFile(tmp_path / "out.lzh") as archive:
        assert archive.namelist() == ["tree/", "tree/B.txt", "tree/link", "tree/sub/", "tree/sub/a.txt"]
        assert archive.read("tree/B.txt") == TEXT
        assert archive.getinfo("tree/link").link_target == "sub/a.txt"
    for _ in range(2):  # the second time over the archive the first made
        run = subprocess.run([sys.executable, "-m", "lhx", "-c", "tree/in.lzh", "tree"], cwd=tmp_path, capture_output=True)
        assert run.returncode == 0
        with lhx.LhaFile(tree / "in.lzh") as archive:  # the archive takes in neither itself nor its new file
            assert archive.namelist() == ["tree/", "tree/B.txt", "tree/link", "tree/sub/", "tree/sub/a.txt"]
    run = subprocess.run([sys.executable, "-m", "lhx", "-c", "x.lzh", "missing"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stderr.startswith("lhx: missing: stat: ")
    assert not (tmp_path / "x.lzh").exists()


def test_x_refuses_an_existing_path_and_a_refuses(tmp_path: Path) -> None:
    path = tmp_path / "a.lzh"
    path.write_bytes(b"old")
    with pytest.raises(FileExistsError):
        lhx.LhaFile(path, "x")
    assert path.read_bytes() == b"old"
    with pytest.raises(lhx.BadLhaFile):  # no archive: nothing to add to
        lhx.LhaFile(path, "a")
    with pytest.raises(ValueError, match="mode must be"):
        lhx.LhaFile(path, "q")
    fresh = tmp_path / "fresh.lzh"
    with lhx.LhaFile(fresh, "x") as archive:
        archive.writestr("a", b"a")
    assert lhx.LhaFile(fresh).read("a") == b"a"
    dropped = tmp_path / "dropped.lzh"
    archive = lhx.LhaFile(dropped, "x")
    archive.writestr("a", b"a")
    del archive
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.lzh", "fresh.lzh"]


def test_the_path_is_replaced_only_when_complete(tmp_path: Path) -> None:
    path = tmp_path / "a.lzh"
    path.write_bytes(b"old")
    with pytest.raises(RuntimeError):
        with lhx.LhaFile(path, "w") as archive:
            archive.writestr("a", TEXT)
            raise RuntimeError("stop")
    assert path.read_bytes() == b"old"
    assert [p.name for p in tmp_path.iterdir()] == ["a.lzh"]
    with lhx.LhaFile(path, "w") as archive:
        archive.writestr("a", TEXT)
        assert path.read_bytes() == b"old"
    assert lhx.LhaFile(path).read("a") == TEXT


def test_misuse_raises_and_changes_nothing(tmp_path: Path) -> None:
    out = io.BytesIO()
    archive = lhx.LhaFile(out, "w")
    archive.writestr("a", b"first")
    handle = archive.open("b", "w")
    with pytest.raises(ValueError, match="another write handle"):
        archive.writestr("c", b"x")
    with pytest.raises(ValueError, match="open writing handle"):
        archive.close()
    handle.write(b"second")
    handle.close()
    with pytest.raises(ValueError, match="open for writing"):
        archive.namelist()
    with pytest.raises(ValueError, match="open for writing"):
        archive.read("a")
    with pytest.raises(lhx.BadLhaFile, match=r"\.\." ) as refused:
        archive.writestr("x/../y", b"z")
    assert refused.value.code == lhx.ErrorCode.USAGE
    with pytest.raises(ValueError, match="compression"):
        archive.writestr("c", b"x", compress_type="-lh1-")
    with pytest.raises(ValueError, match="takes no bytes"):
        archive.writestr("dir/", b"x")
    archive.writestr("a", b"again")  # the same path: skipped
    archive.close()
    archive.close()
    with pytest.raises(ValueError, match="closed"):
        archive.writestr("d", b"x")
    assert [(p, c) for p, _, c, *_ in members(out.getvalue())] == [("a", b"first"), ("b", b"second")]
    with lhx.LhaFile(io.BytesIO(out.getvalue())) as reading, pytest.raises(ValueError, match="mode 'w', 'x' or 'a'"):
        reading.writestr("a", b"")


class Failing(io.RawIOBase):
    """A file that takes some bytes, then raises."""

    def __init__(self, room: int) -> None:
        super().__init__()
        self.room = room

    def writable(self) -> bool:
        return True

    def write(self, b) -> int:
        if len(b) > self.room:
            raise OSError(28, "No space left on device")
        self.room -= len(b)
        return len(b)


def test_a_file_object_that_raises_ends_the_archive() -> None:
    archive = lhx.LhaFile(Failing(1000), "w")
    with pytest.raises(OSError, match="No space left"):
        archive.writestr("a", NOISE)
    with pytest.raises(OSError, match="No space left"):
        archive.writestr("b", b"b")
    archive._abort()


def test_a_full_disk_leaves_the_path_as_it_was(small_disk: Path) -> None:
    path = small_disk / "a.lzh"
    path.write_bytes(b"old")
    with pytest.raises(OSError) as full:
        with lhx.LhaFile(path, "w") as archive:
            archive.writestr("noise", NOISE)
            archive.writestr("more", NOISE + NOISE)
    assert "No space left on device" in str(full.value)
    assert path.read_bytes() == b"old"
    assert [p.name for p in small_disk.iterdir()] == ["a.lzh"]


def test_compressing_lets_other_threads_run() -> None:
    """With the interpreter never taking the GIL away by itself, another
    thread runs while writestr() compresses only if the call lets it go."""
    import threading

    data = TEXT * 4
    started, seen = threading.Event(), []
    done = False

    def compress() -> None:
        nonlocal done
        with lhx.LhaFile(io.BytesIO(), "w") as archive:
            started.set()
            archive.writestr("big.txt", data)
        done = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=compress)
        worker.start()
        started.wait()
        seen.append(done)  # runs as soon as the worker lets the GIL go
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen == [False] and done
