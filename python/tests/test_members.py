"""Members of the fixture archives, read every way the module offers."""

from __future__ import annotations

import hashlib
import io
import threading
import time

import pytest

import lhx
from conftest import DATA, Unseekable, archive, members_by_archive, slashed, stored

ARCHIVES = members_by_archive()
# One archive of each method, for the reads in small pieces.
BY_METHOD = sorted({name.split("-")[0]: name for name in sorted(ARCHIVES)}.values())
INPUTS = ["path", "file", "seekable", "unseekable"]


def open_archive(kind: str, name: str) -> lhx.LhaFile:
    path = DATA / name
    if kind == "path":
        return lhx.LhaFile(path)
    if kind == "file":
        return lhx.LhaFile(open(path, "rb"))
    if kind == "seekable":
        return lhx.LhaFile(io.BytesIO(path.read_bytes()))
    # Odd pieces, so that headers and bodies straddle the reads.
    return lhx.LhaFile(Unseekable(path.read_bytes(), piece=4093))


def digest_of(member: io.RawIOBase, piece: int, piece_until: int = 0) -> tuple[int, str]:
    """The member's length and SHA-256, read in pieces of at most piece
    bytes up to piece_until, in pieces of 65536 after it."""
    sha = hashlib.sha256()
    data = bytearray()
    while True:
        size = piece if len(data) < piece_until or not piece_until else 65536
        got = member.read(size)
        if not got:
            sha.update(data)
            return len(data), sha.hexdigest()
        assert len(got) <= size
        data += got


@pytest.mark.parametrize("kind", INPUTS)
@pytest.mark.parametrize("name", sorted(ARCHIVES))
def test_every_member_as_listed(name: str, kind: str) -> None:
    expected = ARCHIVES[name]
    with open_archive(kind, name) as lha:
        seen = []
        for info in lha:  # over an unseekable input too: each member as it comes
            line = expected[len(seen)]
            seen.append(info.filename)
            assert info.filename == slashed(line["path"])
            if line.get("kind") == "dir":
                assert info.is_dir() and not info.is_symlink()
                assert lha.read(info) == b""
                continue
            assert info.is_file()
            assert info.file_size == int(line["size"])
            with lha.open(info) as member:
                assert digest_of(member, 65536) == (int(line["size"]), line["sha256"])
            if "mtime" in line:
                assert info.mtime == int(line["mtime"])
                assert info.date_time == time.localtime(int(line["mtime"]))[:6]
            if "name_bytes_hex" in line:
                # Directory levels of an extended header are stored apart by 0xFF.
                assert info.orig_filename.replace(b"\xff", b"\\") == bytes.fromhex(line["name_bytes_hex"])
        assert seen == [slashed(line["path"]) for line in expected]


# Byte by byte past the first 64 KiB window and block of every member, over a
# stored, an adaptive-Huffman, a static-Huffman and a ring method; in pieces of
# 7 through every member of each method.
@pytest.mark.parametrize(
    "name, piece, piece_until",
    [(name, 1, 70000) for name in ("lh0-level2.lzh", "lh1-level0.lzh", "lh5-level2.lzh", "lz5-level0.lzh")]
    + [(name, 7, 0) for name in BY_METHOD],
)
def test_small_pieces(name: str, piece: int, piece_until: int) -> None:
    with lhx.LhaFile(DATA / name) as lha:
        for line in ARCHIVES[name]:
            if line.get("kind", "file") != "file":
                continue
            with lha.open(line["path"]) as member:
                assert digest_of(member, piece, piece_until) == (int(line["size"]), line["sha256"])


def test_readinto_and_read_agree_with_the_manifest() -> None:
    name = "lh7-level1.lzh"
    with lhx.LhaFile(DATA / name) as lha:
        for line in ARCHIVES[name]:
            data = lha.read(line["path"])
            assert hashlib.sha256(data).hexdigest() == line["sha256"]
            buffer = bytearray(int(line["size"]) + 10)
            with lha.open(line["path"]) as member:
                total = 0
                while n := member.readinto(memoryview(buffer)[total:]):
                    total += n
            assert buffer[:total] == data


def test_names_and_lookup() -> None:
    name = "lh6-level2.lzh"
    with lhx.LhaFile(DATA / name) as lha:
        paths = [slashed(line["path"]) for line in ARCHIVES[name]]
        assert lha.namelist() == paths
        assert [info.filename for info in lha.infolist()] == paths
        info = lha.getinfo(paths[3])
        assert info.filename == paths[3] and info.header_level == 2
        assert info.compress_type in ("-lh6-", "-lh0-")
        assert info.CRC is not None and 0 <= info.CRC <= 0xFFFF
        with pytest.raises(KeyError):
            lha.getinfo("no such member")
        # Either separator finds a member, as zipfile's "/" and as the program prints it.
        assert lha.getinfo("data\\binary.bin") is lha.getinfo("data/binary.bin")
        expected = next(line["sha256"] for line in ARCHIVES[name] if line["path"] == "data/binary.bin")
        assert hashlib.sha256(lha.read("data\\binary.bin")).hexdigest() == expected
        with pytest.raises(KeyError):
            lha.read("data|binary.bin")


# zipfile's names (and the old uid, gid) are the shared names' aliases: the
# same value read, and written.
@pytest.mark.parametrize(
    "shared, other",
    [
        ("path", "filename"),
        ("raw_name", "orig_filename"),
        ("size", "file_size"),
        ("compressed_size", "compress_size"),
        ("method", "compress_type"),
        ("crc16", "CRC"),
        ("unix_uid", "uid"),
        ("unix_gid", "gid"),
    ],
)
def test_shared_names_and_their_aliases(shared: str, other: str) -> None:
    with lhx.LhaFile(DATA / "dirs-level2.lzh") as lha:
        for info in lha.infolist():
            assert getattr(info, shared) == getattr(info, other)
            assert info.kind == ("directory" if info.is_dir() else "link" if info.is_symlink() else "file")
    info = lhx.LhaInfo("x")
    setattr(info, other, 12345)
    assert getattr(info, shared) == 12345


def test_members_open_side_by_side() -> None:
    name = "lh5-level0.lzh"
    lines = [line for line in ARCHIVES[name] if int(line["size"]) > 60000]
    for source in (DATA / name, io.BytesIO((DATA / name).read_bytes())):
        with lhx.LhaFile(source) as lha:
            # Backwards and interleaved: each stream has its own reader.
            members = [lha.open(line["path"]) for line in reversed(lines)]
            digests = [hashlib.sha256() for _ in members]
            while any(members):
                for i, member in enumerate(members):
                    if member is None:
                        continue
                    data = member.read(5000)
                    if data:
                        digests[i].update(data)
                    else:
                        member.close()
                        members[i] = None
            assert [d.hexdigest() for d in digests] == [line["sha256"] for line in reversed(lines)]


@pytest.mark.parametrize("kind", ["path", "seekable"])
def test_threads_read_members_of_one_archive(kind: str) -> None:
    name = "lh1-level2.lzh"
    lines = [line for line in ARCHIVES[name] if line.get("kind", "file") == "file"]
    results: dict[str, str] = {}
    errors: list[BaseException] = []
    with open_archive(kind, name) as lha:
        lha.infolist()

        def work(line: dict[str, str]) -> None:
            try:
                with lha.open(line["path"]) as member:
                    results[line["path"]] = digest_of(member, 3000)[1]
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(line,)) for line in lines]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not errors
    assert results == {line["path"]: line["sha256"] for line in lines}


def test_a_file_object_is_read_from_its_position() -> None:
    data = archive(stored("a.txt", b"alpha"), stored("b.txt", b"beta"))
    source = io.BytesIO(b"unrelated bytes" + data)
    source.seek(len(b"unrelated bytes"))
    with lhx.LhaFile(source) as lha:
        assert lha.namelist() == ["a.txt", "b.txt"]
        assert lha.read("b.txt") == b"beta"
        assert lha.read("a.txt") == b"alpha"
    assert not source.closed  # the caller's to close


class TestUnseekable:
    DATA = archive(stored("a.txt", b"alpha"), stored("b.txt", b"beta"), stored("c.txt", b"gamma"))

    def test_open_forward_by_name_skips_what_is_passed(self) -> None:
        with lhx.LhaFile(Unseekable(self.DATA)) as lha:
            assert lha.read("b.txt") == b"beta"
            assert lha.read("c.txt") == b"gamma"
            with pytest.raises(io.UnsupportedOperation, match="a.txt"):
                lha.read("a.txt")

    def test_listing_passes_every_member(self) -> None:
        with lhx.LhaFile(Unseekable(self.DATA)) as lha:
            assert lha.namelist() == ["a.txt", "b.txt", "c.txt"]
            with pytest.raises(io.UnsupportedOperation, match="read once"):
                lha.read("a.txt")
            with pytest.raises(io.UnsupportedOperation):
                lha.extractall()

    def test_a_member_is_read_once(self) -> None:
        with lhx.LhaFile(Unseekable(self.DATA)) as lha:
            assert lha.read("a.txt") == b"alpha"
            with pytest.raises(io.UnsupportedOperation):
                lha.open("a.txt")

    def test_an_open_member_stops_when_the_archive_moves_on(self) -> None:
        with lhx.LhaFile(Unseekable(self.DATA)) as lha:
            member = lha.open("a.txt")
            assert member.read(2) == b"al"
            assert lha.read("b.txt") == b"beta"
            with pytest.raises(io.UnsupportedOperation, match="read past"):
                member.read()

    def test_testlha_in_one_pass(self) -> None:
        with lhx.LhaFile(Unseekable(self.DATA)) as lha:
            assert lha.testlha() is None


def test_self_extracting_archive_needs_a_seekable_input(write_archive) -> None:
    program = b"MZ" + bytes(2000)
    path = write_archive(program + archive(stored("inside.txt", b"found")), "setup.exe")
    with lhx.LhaFile(path) as lha:
        assert lha.read("inside.txt") == b"found"
    with lhx.LhaFile(io.BytesIO(path.read_bytes())) as lha:
        assert lha.namelist() == ["inside.txt"]
    with pytest.raises(lhx.BadLhaFile, match="cannot seek"):
        lhx.LhaFile(Unseekable(path.read_bytes()))


@pytest.mark.parametrize(
    "names, expected",
    [
        ("auto", "ソフト.txt"),
        ("cp932", "ソフト.txt"),
        # Read as one byte each, the second byte of "ソ" is a separator.
        ("utf-8", "\udc83/\udc83t\udc83g.txt"),
        ("raw", "\udc83/\udc83t\udc83g.txt"),
        ("euc-jp", "\udc83/\udc83t\udc83g.txt"),
        ("latin1", "\u0192/\u0192t\u0192g.txt"),
        ("cp437", "â/âtâg.txt"),
        ("macroman", "É/ÉtÉg.txt"),
    ],
)
def test_name_decoding(names: str, expected: str) -> None:
    with lhx.LhaFile(DATA / "names-cp932-level0.lzh", names=names) as lha:
        info = lha.infolist()[1]
        assert info.orig_filename == bytes.fromhex("835c837483672e747874")
        assert info.filename == expected


def test_is_lhafile(write_archive) -> None:
    assert lhx.is_lhafile(DATA / "lh5-level1.lzh")
    assert lhx.is_lhafile(str(DATA / "lz5-level0.lzh"))
    assert not lhx.is_lhafile(write_archive(b"PK\x03\x04 not an LHA archive at all" * 10))
    assert not lhx.is_lhafile(DATA / "no-such-file.lzh")
    source = io.BytesIO(b"xx" + (DATA / "lh0-level0.lzh").read_bytes())
    source.seek(2)
    assert lhx.is_lhafile(source)
    assert source.tell() == 2


@pytest.mark.parametrize(
    ("name", "dos_attributes", "unix_uid"),
    [
        # Amiga protection bits in the attribute byte (OS byte "A"): no MS-DOS attributes.
        ("amiga-protection-level1.lzh", None, None),
        ("amiga-comment-level1.lzh", None, None),
        # OS-9 attributes in extended header 0x50 (OS byte "K"): no Unix mode; the ids stay.
        ("os9-68k-level1.lzh", 0x20, 0),
    ],
)
def test_other_systems_bits_are_not_msdos_attributes_nor_a_unix_mode(
    name: str, dos_attributes: int | None, unix_uid: int | None
) -> None:
    with lhx.LhaFile(DATA / name) as lha:
        info = lha.infolist()[0]
        assert info.dos_attributes == dos_attributes
        assert info.unix_mode is None
        assert info.unix_uid == unix_uid


PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(PNG, id="png"),  # reads as a level-0 header of method "NG\r\n\x1a"; its checksum fails
        pytest.param(b"Dear reader,\nthis is a plain text file and no archive at all.\n", id="text"),
        pytest.param(stored("cut.txt", b"data")[:24], id="truncated-header"),
    ],
)
def test_a_file_that_is_no_archive_does_not_open(write_archive, data: bytes) -> None:
    path = write_archive(data, "picture.png")
    assert not lhx.is_lhafile(path)
    assert not lhx.is_lhafile(io.BytesIO(data))
    assert not lhx.is_lhafile(Unseekable(data, piece=1))
    with pytest.raises(lhx.BadLhaFile) as raised:
        lhx.LhaFile(path)
    assert str(raised.value) == f"{path}: not an LHA archive"
    assert raised.value.code == lhx.ErrorCode.FORMAT
    with pytest.raises(lhx.BadLhaFile, match="^archive: not an LHA archive$"):
        lhx.LhaFile(Unseekable(data))


@pytest.mark.parametrize(
    "data, names",
    [
        pytest.param(archive(stored("a.txt", b"data")), ["a.txt"], id="crafted"),
        pytest.param((DATA / "lh5-level1.lzh").read_bytes(), None, id="fixture"),
        # An empty archive opens, as the program lists it; it has no header to be recognised by.
        pytest.param(b"", [], id="empty"),
        pytest.param(b"\x00", [], id="end-marker"),
    ],
)
def test_an_archive_opens(write_archive, data: bytes, names: list[str] | None) -> None:
    path = write_archive(data)
    with lhx.LhaFile(path) as lha:
        listed = lha.namelist()
    if names is None:
        assert listed == [line["path"] for line in ARCHIVES["lh5-level1.lzh"]]
    else:
        assert listed == names
    assert lhx.is_lhafile(path) == bool(listed)
