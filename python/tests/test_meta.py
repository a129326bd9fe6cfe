"""What headers record beyond names, sizes and times, as LhaInfo gives it:
every field of the real archives of tests/data/meta/expected-meta.jsonl, the
Finder facts once a member is read, and extract()'s amiga_meta."""

from __future__ import annotations

import calendar
import json
import os
import time

import pytest

import lhx

from conftest import DATA

EXPECTED = [json.loads(line) for line in (DATA / "meta" / "expected-meta.jsonl").read_text("utf-8").splitlines() if line]


def _utc(seconds):
    return None if seconds is None else time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def _windows(intervals):
    if intervals is None:
        return None
    seconds, fraction = divmod(intervals, 10_000_000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds - 11_644_473_600)) + f".{fraction:07d}Z"


def _as_expected(info: lhx.LhaInfo) -> dict:
    """The info's fields in the names and forms of the expected file."""
    windows = (info.windows_created, info.windows_modified, info.windows_accessed)
    return {
        "path": info.path.replace("/", "\\"),
        "kind": info.kind,
        "header_level": info.header_level,
        "os": info.os,
        "attributes": {
            "msdos": info.dos_attributes,
            "amiga": info.amiga_protection,
            "amiga_flags": info.amiga_flags,
            "unix_mode": info.unix_mode,
            "unix_uid": info.unix_uid,
            "unix_gid": info.unix_gid,
            "unix_user": info.unix_user,
            "unix_group": info.unix_group,
            "os9": info.os9_attributes,
            "os9_flags": info.os9_flags,
        },
        "comment": info.comment_text,
        "comment_raw": None if info.comment is None else info.comment.hex(),
        "windows_times": None
        if windows == (None, None, None)
        else dict(zip(("created", "modified", "accessed"), map(_windows, windows))),
        "os2": None
        if info.os2_attributes is None
        else {"attributes": info.os2_attributes, "created": _utc(info.os2_created), "accessed": _utc(info.os2_accessed)},
        "mac": None,
    }


@pytest.mark.parametrize("expected", EXPECTED, ids=lambda e: e["archive"])
def test_every_field_as_expected(expected):
    with lhx.LhaFile(DATA / expected["archive"]) as archive:
        info = archive.infolist()[expected["index"]]
        got = _as_expected(info)
        assert {key: expected[key] for key in got} == got
        assert isinstance(info.comment, (bytes, type(None)))


def test_comment_bytes_without_text():
    with lhx.LhaFile(DATA / "amiga-comment-level1.lzh", names="utf-8") as archive:
        assert archive.infolist()[0].comment_text == "This is a comment on the file."
    with lhx.LhaFile(DATA / "amiga-comment-level1.lzh", names="raw") as archive:
        info = archive.infolist()[0]
        assert info.comment == b"This is a comment on the file."
        assert info.comment_text is None


def test_amiga_archive_option(tmp_path):
    path = tmp_path / "a.lzh"
    path.write_bytes((DATA / "dos-readonly-level0.lzh").read_bytes())
    with lhx.LhaFile(path) as archive:
        info = archive.infolist()[0]
        assert (info.dos_attributes, info.amiga_protection) == (0x21, None)
    with lhx.LhaFile(path, amiga_archive=True) as archive:
        info = archive.infolist()[0]
        assert (info.dos_attributes, info.amiga_protection, info.amiga_flags) == (None, 0x21, "--p-rwe-")


def test_mac_facts_once_read():
    with lhx.LhaFile(DATA / "macbinary-level2.lzh") as archive:
        info = archive.infolist()[0]
        assert info.mac_type is None
        with archive.open(info) as member:
            member.read(1)
        assert (info.mac_type, info.mac_creator, info.mac_finder_flags) == ("????", "????", 0x0100)
        assert info.mac_created == info.mac_modified == calendar.timegm((2012, 4, 17, 16, 56, 58)) + 2_082_844_800


def test_uaem_sidecars_as_the_program_writes_them(tmp_path):
    os.environ["TZ"] = "UTC"
    time.tzset()
    for name in ("amiga-comment-level1", "amiga-protection-level1"):
        out = tmp_path / name
        with lhx.LhaFile(DATA / (name + ".lzh")) as archive:
            archive.extractall(out, amiga_meta="uaem")
        expected = DATA / "meta" / "expected-uaem" / name
        found = {p.relative_to(out): p.read_bytes() for p in out.rglob("*.uaem")}
        assert found == {p.relative_to(expected): p.read_bytes() for p in expected.rglob("*.uaem")}
    with lhx.LhaFile(DATA / "amiga-protection-level1.lzh") as archive:
        with pytest.raises(ValueError):
            archive.extractall(tmp_path / "x", amiga_meta="UAEM")
