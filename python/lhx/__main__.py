"""python3 -m lhx -l|-t|-e ARCHIVE [DIR]: list, test or extract an archive."""

from __future__ import annotations

import argparse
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


def main(argv: list[str] | None = None) -> int:
    """Runs the command line; returns the exit status."""
    parser = argparse.ArgumentParser(prog="python3 -m lhx", description="List, test or extract an LHA (.lzh) archive.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="ARCHIVE", help="list the archive's members")
    group.add_argument("-t", "--test", metavar="ARCHIVE", help="decode and check every member, write nothing")
    group.add_argument("-e", "--extract", nargs="+", metavar=("ARCHIVE", "DIR"),
                       help="extract the archive below DIR (default: the current directory)")
    args = parser.parse_args(argv)
    if args.extract is not None and len(args.extract) > 2:
        parser.error("-e takes an archive and at most one directory")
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
