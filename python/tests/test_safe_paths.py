"""Where a member's stored name lands below the target, or whether it is
skipped or refused: the rows of tests/data/safe-paths.tsv, the table the
lhx program's tests read too (tests/SafePathsTest.cpp has its columns)."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

import lhx
from lhx import _extract
from conftest import archive, read_manifest, stored

ROWS = read_manifest("safe-paths.tsv")
HERE = "windows" if sys.platform == "win32" else "posix"
BODY = b"safe"


def row_id(row: dict[str, str]) -> str:
    return f"{row['stored_name']!r}-{row['systems']}"


def files_below(root: Path) -> dict[str, bytes]:
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()} if root.exists() else {}


@pytest.mark.parametrize("row", [r for r in ROWS if r["systems"] in ("all", HERE)], ids=row_id)
def test_extraction_follows_the_table(tmp_path: Path, write_archive, row: dict[str, str]) -> None:
    out = tmp_path / "out"
    with lhx.LhaFile(write_archive(archive(stored(row["stored_name"], BODY)))) as lha:
        if row["outcome"] == "refused":
            with pytest.raises(OSError):
                lha.extractall(out)
        else:
            lha.extractall(out)
    landed = files_below(out)
    if row["outcome"] == "lands":
        assert landed == {row["lands_at"]: BODY}
        made = {p.relative_to(out).as_posix() for p in out.rglob("*")}
        parents = Path(row["lands_at"]).parents
        assert made == {row["lands_at"], *(p.as_posix() for p in parents if p != Path("."))}
    else:
        assert row["outcome"] in ("skipped", "refused")
        assert landed == {}


# The rules of every system on this one: the path the library makes of the
# stored name, placed as Windows and POSIX systems place it.
@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_placement_follows_the_table_on_every_system(write_archive, row: dict[str, str]) -> None:
    with lhx.LhaFile(write_archive(archive(stored(row["stored_name"], BODY)))) as lha:
        info = lha.infolist()[0]
    for system in ("posix", "windows") if row["systems"] == "all" else (row["systems"],):
        if row["outcome"] == "refused":
            with pytest.raises(OSError):
                _extract.placement(info.filename, directory=info.is_dir(), windows=system == "windows")
            continue
        parts = _extract.placement(info.filename, directory=info.is_dir(), windows=system == "windows")
        assert parts == (row["lands_at"].split("/") if row["outcome"] == "lands" else None), system
