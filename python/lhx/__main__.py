"""python3 -m lhx -l|-t|-e ARCHIVE [DIR]: list, test or extract an archive;
python3 -m lhx -c ARCHIVE PATH...: create one."""

from __future__ import annotations

import argparse
import os
import sys

from . import BadLhaFile, LhaFile


def _list(archive: LhaFile) -> None:
    total_size = total_compressed = count = 0
    for info in archive:
        date = "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time if info.mtime is not None else "-"
        crc = f"{info.CRC:04X}" if info.CRC is not None else "-"
        compressed = info.compress_size if info.compress_size is not None else "-"
        line = info.filename if not info.is_symlink() else f"{info.filename} -> {info.link_target}"
        print(f"{info.file_size:>12} {compressed:>12}  {info.compress_type}  {date:<19}  {crc:>4}  {line}")
        total_size += info.file_size
        total_compressed += info.compress_size or 0
        count += 1
    print(f"{total_size:>12} {total_compressed:>12}  {count} members")


def _tree(paths: list[str]) -> list[tuple[str, str]]:
    """(path on disk, member path) of everything below the paths, links not
    followed, in the archive's order: a directory before what it holds, the
    entries of a directory sorted by the bytes of their names."""
    found: list[tuple[str, str]] = []

    def visit(path: str, name: str) -> None:
        found.append((path, name))
        if os.path.isdir(path) and not os.path.islink(path):
            for entry in os.listdir(path):
                visit(os.path.join(path, entry), f"{name}/{entry}" if name else entry)

    for path in paths:
        visit(path, path)

    def key(item: tuple[str, str]) -> tuple[bytes, ...]:
        parts = item[1].replace(os.sep, "/").split("/")
        return tuple(os.fsencode(part) for part in parts if part not in ("", "."))

    return sorted(found, key=key)


def _create(path: str, sources: list[str]) -> None:
    # Walked before the archive is opened, and without the archive itself:
    # the new file beside it is not yet there to be taken in.
    archive_path = os.path.realpath(path)
    members = [(source, name) for source, name in _tree(sources) if os.path.realpath(source) != archive_path]
    with LhaFile(path, "w") as archive:
        for source, name in members:
            archive.write(source, name)


def main(argv: list[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = argparse.ArgumentParser(
        prog="python3 -m lhx", description="List, test, extract or create an LHA (.lzh) archive."
    )
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="ARCHIVE", help="list the archive's members")
    group.add_argument("-t", "--test", metavar="ARCHIVE", help="decode and check every member, write nothing")
    group.add_argument("-e", "--extract", nargs="+", metavar=("ARCHIVE", "DIR"),
                       help="extract the archive below DIR (default: the current directory)")
    group.add_argument("-c", "--create", nargs="+", metavar=("ARCHIVE", "PATH"),
                       help="create the archive of the PATHs and everything below them")
    args = parser.parse_args(argv)
    if args.extract is not None and len(args.extract) > 2:
        parser.error("-e takes an archive and at most one directory")
    if args.create is not None:
        if len(args.create) < 2:
            parser.error("-c takes an archive and at least one path")
        try:
            _create(args.create[0], args.create[1:])
        except (BadLhaFile, OSError) as error:
            print(f"lhx: {error}", file=sys.stderr)
            return 1
        return 0
    path = args.list or args.test or args.extract[0]
    try:
        with LhaFile(path) as archive:
            if args.list is not None:
                _list(archive)
            elif args.test is not None:
                bad = archive.testlha()
                if bad is not None:
                    print(f"lhx: {path}: first bad member: {bad}", file=sys.stderr)
                    return 1
                print(f"{path}: every member passed its check")
            else:
                archive.extractall(args.extract[1] if len(args.extract) > 1 else None)
    except BadLhaFile as error:
        print(f"lhx: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"lhx: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
