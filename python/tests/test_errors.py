"""Damaged archives, failing inputs and the library's messages."""

from __future__ import annotations

import io
import pickle
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import lhx
from conftest import DATA, Unseekable, archive, level0, stored

THREE = archive(stored("a.txt", b"alpha"), stored("b.txt", b"beta" * 1000), stored("c.txt", b"gamma"))


def flipped(data: bytes, at: int) -> bytes:
    damaged = bytearray(data)
    damaged[at] ^= 0x01
    return bytes(damaged)


def level0_body_of(data: bytes, name: bytes) -> tuple[int, int]:
    """Where the body of the level-0 member called name starts, and its size."""
    at = 0
    while data[at]:
        header_size = data[at]
        compressed = struct.unpack_from("<I", data, at + 7)[0]
        name_length = data[at + 21]
        body = at + 2 + header_size
        if data[at + 22 : at + 22 + name_length] == name:
            return body, compressed
        at = body + compressed
    raise LookupError(name)


@pytest.fixture(scope="module")
def damaged_lh5() -> bytes:
    """lh5-level0.lzh with one bit flipped in the middle of text.txt's body."""
    data = (DATA / "lh5-level0.lzh").read_bytes()
    body, size = level0_body_of(data, b"text.txt")
    return flipped(data, body + size // 2)


@pytest.mark.parametrize("kind", ["seekable", "unseekable"])
def test_testlha_names_the_first_damaged_member(damaged_lh5: bytes, kind: str) -> None:
    source = io.BytesIO(damaged_lh5) if kind == "seekable" else Unseekable(damaged_lh5)
    with lhx.LhaFile(source) as lha:
        assert lha.testlha() == "text.txt"
    with lhx.LhaFile(DATA / "lh5-level0.lzh") as lha:
        assert lha.testlha() is None


def test_a_damaged_member_fails_its_reads_and_the_others_still_read(damaged_lh5: bytes) -> None:
    with lhx.LhaFile(io.BytesIO(damaged_lh5)) as lha:
        with pytest.raises(lhx.BadLhaFile) as raised:
            lha.read("text.txt")
        assert raised.value.code in (lhx.ErrorCode.FORMAT, lhx.ErrorCode.CHECK)
        assert len(lha.read("sizes\\65537.txt")) == 65537
        assert len(lha.read("one.txt")) == 1


def test_extraction_stops_at_the_damaged_member(tmp_path: Path, damaged_lh5: bytes) -> None:
    names = [line.split("\t")[1] for line in (DATA / "MANIFEST.tsv").read_text().splitlines() if line.startswith("lh5-level0.lzh")]
    with lhx.LhaFile(io.BytesIO(damaged_lh5)) as lha, pytest.raises(lhx.BadLhaFile):
        lha.extractall(tmp_path)
    made = {p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*") if p.is_file()}
    before = names[: names.index("text.txt")]
    assert {name.replace("\\", "/") for name in before} <= made
    assert not made - {name.replace("\\", "/") for name in before} - {"text.txt"}


# What the library says, with its code: the member check, damaged headers,
# methods it does not decode.
@pytest.mark.parametrize(
    "data, member, code, message",
    [
        (flipped(THREE, THREE.index(b"beta") + 5), "b.txt", lhx.ErrorCode.CHECK, "b.txt: CRC-16 is 0x"),
        (archive(level0("x.txt", b"zzzz", original_size=5)), "x.txt", lhx.ErrorCode.CHECK, "x.txt: 4 bytes written, the header says 5"),
        (archive(level0("x.txt", b"zzzz", method=b"-lh2-")), "x.txt", lhx.ErrorCode.UNSUPPORTED, "not supported compress type:LH2"),
        (archive(level0("x.txt", b"zzzz", method=b"-xyz-")), "x.txt", lhx.ErrorCode.UNSUPPORTED, 'unknown compression method "-xyz-"'),
        (stored("cut.txt", b"whole")[:-2], "cut.txt", lhx.ErrorCode.CHECK, "cut.txt: 3 bytes written, the header says 5"),
        (THREE[:40], "a.txt", lhx.ErrorCode.OK, ""),  # damage after the member leaves it whole
    ],
)
def test_member_failures(data: bytes, member: str, code: lhx.ErrorCode, message: str) -> None:
    with lhx.LhaFile(io.BytesIO(data)) as lha:
        if code == lhx.ErrorCode.OK:
            assert lha.read(member) == b"alpha"
            return
        with pytest.raises(lhx.BadLhaFile) as raised:
            lha.read(member)
        assert raised.value.code == code
        assert message in str(raised.value)
        # The failure stays with the member.
        with pytest.raises(lhx.BadLhaFile, match="^" + str(raised.value).replace("(", r"\(").replace(")", r"\)")):
            lha.read(member)
        assert lha.testlha() == member


@pytest.mark.parametrize(
    "data, message",
    [
        (b"garbage!" * 100, "^archive: not an LHA archive$"),
        (THREE[: len(THREE) - 30], "archive ends inside the header"),
    ],
)
def test_header_failures(data: bytes, message: str) -> None:
    with pytest.raises(lhx.BadLhaFile, match=message) as raised:
        with lhx.LhaFile(io.BytesIO(data)) as lha:
            lha.namelist()
    assert (raised.value.code, raised.value.code_name) == (lhx.ErrorCode.FORMAT, "format")
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (type(copy), str(copy), copy.code, copy.code_name) == (
        lhx.BadLhaFile, str(raised.value), lhx.ErrorCode.FORMAT, "format")


def test_opening_failures_are_oserrors(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        lhx.LhaFile(tmp_path / "missing.lzh")
    with pytest.raises(IsADirectoryError if sys.platform != "win32" else PermissionError):
        lhx.LhaFile(tmp_path)
    with pytest.raises(ValueError):
        lhx.LhaFile(DATA / "lh0-level0.lzh", "q")  # "w" and "x" write: test_write.py


@pytest.mark.parametrize("as_path", [True, False])
def test_a_program_without_an_archive_is_named_in_the_message(tmp_path: Path, as_path: bool) -> None:
    program = tmp_path / "setup.exe"
    program.write_bytes(b"MZ" + bytes(4000))
    with pytest.raises(lhx.BadLhaFile) as raised:
        if as_path:
            lhx.LhaFile(program)
        else:
            with open(program, "rb") as file:
                lhx.LhaFile(file)
    assert str(raised.value) == f"{program}: no LHA archive found in the first 262144 bytes of this executable"
    assert raised.value.code == lhx.ErrorCode.NOT_FOUND


class FailingFile(io.RawIOBase):
    """Reads the archive, then fails where it reaches byte `fail_at`."""

    def __init__(self, data: bytes, fail_at: int, seekable: bool) -> None:
        super().__init__()
        self._data = io.BytesIO(data)
        self._fail_at = fail_at
        self._seekable = seekable

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._data.seek(offset, whence)

    def tell(self) -> int:
        return self._data.tell()

    def readinto(self, buffer) -> int:
        if self._data.tell() + len(buffer) > self._fail_at:
            raise OSError(5, "the disk went away")
        data = self._data.read(len(buffer))
        buffer[: len(data)] = data
        return len(data)


@pytest.mark.parametrize("seekable", [True, False])
def test_the_file_objects_exception_comes_through(seekable: bool) -> None:
    data = (DATA / "lh5-level2.lzh").read_bytes()
    with lhx.LhaFile(FailingFile(data, len(data) // 2, seekable)) as lha:
        with pytest.raises(OSError, match="the disk went away") as raised:
            for info in lha:
                lha.read(info)
        assert not isinstance(raised.value, lhx.BadLhaFile)


def test_closed_archives_and_members() -> None:
    lha = lhx.LhaFile(DATA / "lh0-level1.lzh")
    member = lha.open("text.txt")
    lha.close()
    assert len(member.read()) == 113966  # an open member outlives its archive
    with pytest.raises(ValueError):
        lha.namelist()
    member.close()
    with pytest.raises(ValueError):
        member.read(1)


@pytest.mark.parametrize("threads", [-1, 65, 1.5, True, "2"])
def test_threads_out_of_range_are_refused(threads: object) -> None:
    with pytest.raises(ValueError):
        lhx.LhaFile(DATA / "lh5-level0.lzh", threads=threads)  # type: ignore[arg-type]


def test_every_thread_count_reads_the_same_bytes() -> None:
    def contents(threads: int) -> dict[str, bytes]:
        with lhx.LhaFile(DATA / "lh5-level0.lzh", threads=threads) as lha:
            return {name: lha.read(name) for name in lha.namelist()}

    assert contents(1) == contents(4) == contents(0)


def run_cli(*args: str, cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "lhx", *args], capture_output=True, text=True, cwd=cwd)


def test_command_line(tmp_path: Path, damaged_lh5: bytes) -> None:
    listed = run_cli("-l", str(DATA / "lh7-level2.lzh"))
    assert listed.returncode == 0
    assert "  -lh7-  " in listed.stdout and listed.stdout.rstrip().endswith("11 members")
    assert run_cli("-t", str(DATA / "lh7-level2.lzh")).returncode == 0
    (tmp_path / "bad.lzh").write_bytes(damaged_lh5)
    tested = run_cli("-t", str(tmp_path / "bad.lzh"))
    assert tested.returncode == 1 and "text.txt" in tested.stderr
    assert run_cli("-e", str(DATA / "lz5-level2.lzh"), str(tmp_path / "out")).returncode == 0
    assert (tmp_path / "out" / "deep" / "a" / "b" / "c" / "leaf.txt").stat().st_size == 500
    missing = run_cli("-l", str(tmp_path / "missing.lzh"))
    assert missing.returncode == 1 and missing.stderr.startswith("lhx: ")


def test_a_cut_member_hands_out_its_decoded_bytes_before_it_fails() -> None:
    data = (DATA / "lh7-level0.lzh").read_bytes()
    body, _ = level0_body_of(data, b"sizes\\8192.txt")
    with lhx.LhaFile(DATA / "lh0-level0.lzh") as lha:
        whole = lha.read("sizes\\8192.txt")
    got = b""
    with lhx.LhaFile(io.BytesIO(data[: body + 2000])) as lha, lha.open("sizes\\8192.txt") as member:
        with pytest.raises(lhx.BadLhaFile) as raised:
            while chunk := member.read(1000):
                got += chunk
    assert str(raised.value).startswith("readBits: end of list.")
    assert raised.value.code == lhx.ErrorCode.FORMAT
    # 2,000 of the 3,150 body bytes hold well over half of the member, all of it before the cut.
    assert len(got) > 4096 and whole.startswith(got)
