"""extract() and extractall(): the fixtures' trees, and hostile archives."""

from __future__ import annotations

import errno
import hashlib
import os
import sys
import time
from pathlib import Path

import pytest

import lhx
from lhx import _extract
from conftest import DATA, Unseekable, archive, directory, dos_time, level0, link, members_by_archive, stored

ARCHIVES = members_by_archive()
posix_only = pytest.mark.skipif(sys.platform == "win32", reason="symbolic links below the target, POSIX calls")


def tree(root: Path) -> dict[str, str]:
    """Every path below root: "dir", "link" or a file's SHA-256."""
    found = {}
    for path in sorted(root.rglob("*")):
        name = path.relative_to(root).as_posix()
        if path.is_symlink():
            found[name] = "link"
        elif path.is_dir():
            found[name] = "dir"
        else:
            found[name] = hashlib.sha256(path.read_bytes()).hexdigest()
    return found


def expected_tree(lines: list[dict[str, str]]) -> dict[str, str]:
    found = {}
    for line in lines:
        parts = [part for part in line["path"].split("/") if part]
        for depth in range(1, len(parts)):
            found["/".join(parts[:depth])] = "dir"
        found["/".join(parts)] = "dir" if line.get("kind") == "dir" else line["sha256"]
    return found


@pytest.mark.parametrize("kind", ["path", "unseekable"])
@pytest.mark.parametrize(
    "name", ["lh5-level2.lzh", "lh1-level0.lzh", "dirs-level3.lzh", "names-cp932-level1.lzh", "names-utf8-level2.lzh"]
)
def test_extractall_makes_the_listed_tree(tmp_path: Path, name: str, kind: str) -> None:
    source = DATA / name if kind == "path" else Unseekable((DATA / name).read_bytes())
    with lhx.LhaFile(source) as lha:
        lha.extractall(tmp_path / "out")
    assert tree(tmp_path / "out") == expected_tree(ARCHIVES[name])
    for line in ARCHIVES[name]:
        if "mtime" in line and line["kind"] == "file":
            assert (tmp_path / "out" / line["path"]).stat().st_mtime == int(line["mtime"])


def test_extract_one_member_and_a_subset(tmp_path: Path) -> None:
    with lhx.LhaFile(DATA / "lh6-level1.lzh") as lha:
        made = lha.extract("deep\\a\\b\\c\\leaf.txt", tmp_path / "one")
        assert made == os.path.join(tmp_path / "one", "deep", "a", "b", "c", "leaf.txt")
        lha.extractall(tmp_path / "some", members=["one.txt", lha.getinfo("sizes\\8192.txt")])
    assert list(tree(tmp_path / "one")) == ["deep", "deep/a", "deep/a/b", "deep/a/b/c", "deep/a/b/c/leaf.txt"]
    assert list(tree(tmp_path / "some")) == ["one.txt", "sizes", "sizes/8192.txt"]


def test_default_target_is_the_current_directory(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, write_archive) -> None:
    path = write_archive(archive(stored("here.txt", b"here")))
    monkeypatch.chdir(tmp_path)
    with lhx.LhaFile(path) as lha:
        lha.extractall()
    assert (tmp_path / "here.txt").read_bytes() == b"here"


HOSTILE = archive(
    stored("..\\up.txt", b"up"),
    stored("a\\..\\..\\up2.txt", b"up"),
    stored("..", b"up"),
    stored("\\abs\\file.txt", b"absolute"),
    stored("\\\\double\\\\sep.txt", b"double"),
    stored("C:\\drive.txt", b"drive"),
    stored("dot\\.\\file.txt", b"dot"),
    link("lnk", "/etc/passwd"),
    link("uplink", ".."),
    directory("made\\"),
)


@pytest.mark.parametrize("kind", ["path", "unseekable"])
def test_hostile_paths_stay_inside_the_target(tmp_path: Path, kind: str) -> None:
    (tmp_path / "a.lzh").write_bytes(HOSTILE)
    source = tmp_path / "a.lzh" if kind == "path" else Unseekable(HOSTILE)
    target = tmp_path / "deep" / "target"
    with lhx.LhaFile(source) as lha:
        lha.extractall(target)
    assert tree(tmp_path) == {
        "a.lzh": hashlib.sha256(HOSTILE).hexdigest(),
        "deep": "dir",
        "deep/target": "dir",
        **{f"deep/target/{name}": value for name, value in {
            "abs": "dir",
            "abs/file.txt": hashlib.sha256(b"absolute").hexdigest(),
            "double": "dir",
            "double/sep.txt": hashlib.sha256(b"double").hexdigest(),
            "C_drv_": "dir",
            "C_drv_/drive.txt": hashlib.sha256(b"drive").hexdigest(),
            "dot": "dir",
            "dot/file.txt": hashlib.sha256(b"dot").hexdigest(),
            "made": "dir",
        }.items()},
    }


def test_skipped_members_extract_to_none(tmp_path: Path, write_archive) -> None:
    with lhx.LhaFile(write_archive(HOSTILE)) as lha:
        info = lha.getinfo("lnk")
        # A link's target has its components joined with "/", as its path has.
        assert info.is_symlink() and info.link_target == "/etc/passwd"
        assert lha.extract("..\\up.txt", tmp_path / "t") is None
        assert lha.extract("lnk", tmp_path / "t") is None
    assert not (tmp_path / "t").exists()


# Links planted below the target (or the target itself), each in the way of
# one member: the extraction stops naming the link, and the outside is untouched.
@posix_only
@pytest.mark.parametrize(
    "links, member, named",
    [
        ({"d": "outside"}, "d\\x.txt", "d"),
        ({"a/b": "outside"}, "a\\b\\c\\x.txt", "a/b"),
        ({"f.txt": "outside/f.txt"}, "f.txt", "f.txt"),
        ({"dangling.txt": "outside/new.txt"}, "dangling.txt", "dangling.txt"),
        ({"dirlink": "outside"}, "dirlink\\", "dirlink"),
        ({"": "outside"}, "x.txt", ""),  # the target itself
    ],
)
def test_planted_links_are_never_followed(tmp_path: Path, write_archive, links, member: str, named: str) -> None:
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "f.txt").write_bytes(b"precious")
    target = tmp_path / "target"
    for place, points_to in links.items():
        at = target / place if place else target
        at.parent.mkdir(parents=True, exist_ok=True)
        at.symlink_to(tmp_path / points_to)
    body = b"" if member.endswith("\\") else b"payload"
    path = write_archive(archive(directory(member) if member.endswith("\\") else stored(member, body)))
    before = tree(outside)
    with lhx.LhaFile(path) as lha, pytest.raises(OSError) as raised:
        lha.extractall(target)
    assert raised.value.errno == errno.ELOOP
    assert raised.value.filename == str(target / named if named else target)
    assert "is a symbolic link" in str(raised.value)
    assert tree(outside) == before


@posix_only
def test_links_above_the_target_are_the_users(tmp_path: Path, write_archive) -> None:
    (tmp_path / "real").mkdir()
    (tmp_path / "via").symlink_to(tmp_path / "real")
    with lhx.LhaFile(write_archive(archive(stored("x.txt", b"x")))) as lha:
        lha.extractall(tmp_path / "via" / "out")
    assert (tmp_path / "real" / "out" / "x.txt").read_bytes() == b"x"


@posix_only
def test_a_hard_link_is_replaced_not_written_through(tmp_path: Path, write_archive) -> None:
    (tmp_path / "outside.txt").write_bytes(b"precious")
    (tmp_path / "target").mkdir()
    os.link(tmp_path / "outside.txt", tmp_path / "target" / "h.txt")
    with lhx.LhaFile(write_archive(archive(stored("h.txt", b"new")))) as lha:
        lha.extractall(tmp_path / "target")
    assert (tmp_path / "target" / "h.txt").read_bytes() == b"new"
    assert (tmp_path / "outside.txt").read_bytes() == b"precious"


def test_an_existing_file_is_replaced_and_a_directory_is_not(tmp_path: Path, write_archive) -> None:
    (tmp_path / "t" / "d").mkdir(parents=True)
    (tmp_path / "t" / "f.txt").write_bytes(b"a much longer old content")
    with lhx.LhaFile(write_archive(archive(stored("f.txt", b"new"), stored("d", b"file")))) as lha:
        with pytest.raises(IsADirectoryError):
            lha.extractall(tmp_path / "t")
    assert (tmp_path / "t" / "f.txt").read_bytes() == b"new"


def test_the_file_gets_the_headers_time(tmp_path: Path, write_archive) -> None:
    path = write_archive(archive(level0("t.txt", b"t", time=dos_time(1999, 12, 31, 23, 59, 58))))
    with lhx.LhaFile(path) as lha:
        lha.extractall(tmp_path / "out")
        assert lha.getinfo("t.txt").date_time == (1999, 12, 31, 23, 59, 58)
    assert time.localtime((tmp_path / "out" / "t.txt").stat().st_mtime)[:6] == (1999, 12, 31, 23, 59, 58)


@pytest.mark.parametrize(
    "component, device",
    [
        ("CON", True), ("con", True), ("Nul.txt", True), ("aux.tar.gz", True), ("PRN. ", True),
        ("COM1", True), ("lpt9.log", True), ("COM\u00b9", True), ("CONIN$", True), ("conout$.x", True),
        ("COM0", True), ("LPT\udcb2", True),
        ("CONSOLE", False), ("COM", False), ("COM10", False), ("xCON", False), ("\uff23\uff2f\uff2e", False),
        ("con_", False), ("LPTx", False),
    ],
)
def test_device_names(component: str, device: bool) -> None:
    assert _extract.is_device_name(component) is device


@pytest.mark.parametrize(
    "path, posix, windows",
    [
        ("a\\b\\c.txt", ["a", "b", "c.txt"], ["a", "b", "c.txt"]),
        ("\\abs\\x", ["abs", "x"], ["abs", "x"]),
        ("a/b", ["a", "b"], ["a", "b"]),
        ("a\\..\\b", None, None),
        ("..", None, None),
        ("a\\...\\b", ["a", "...", "b"], None),
        ("a\\.. \\b", ["a", ".. ", "b"], None),
        ("a\\.\\b\\", ["a", "b"], ["a", "b"]),
        ("..a\\b..", ["..a", "b.."], ["..a", "b.."]),
    ],
)
def test_path_components(path: str, posix, windows) -> None:
    assert _extract.components(path, windows=False) == posix
    assert _extract.components(path, windows=True) == windows


@pytest.mark.skipif(sys.platform != "win32", reason="device names are refused on Windows only")
@pytest.mark.parametrize("member", ["CON", "d\\nul.txt", "COM1\\x.txt"])
def test_device_names_are_refused_on_windows(tmp_path: Path, write_archive, member: str) -> None:
    with lhx.LhaFile(write_archive(archive(stored(member, b"x")))) as lha:
        with pytest.raises(OSError, match="reserved device name"):
            lha.extractall(tmp_path / "out")
    assert not any((tmp_path / "out").rglob("*")) if (tmp_path / "out").exists() else True


@pytest.mark.skipif(sys.platform == "win32", reason="device names mean nothing here")
def test_device_names_are_plain_files_elsewhere(tmp_path: Path, write_archive) -> None:
    with lhx.LhaFile(write_archive(archive(stored("CON", b"x"), stored("d\\nul.txt", b"y")))) as lha:
        lha.extractall(tmp_path / "out")
    assert (tmp_path / "out" / "CON").read_bytes() == b"x"
    assert (tmp_path / "out" / "d" / "nul.txt").read_bytes() == b"y"
