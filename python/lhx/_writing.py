"""Writing archives: what LhaFile does in modes "w", "x" and "a", over lhx._lhx.Writer.

A writer makes one archive, member after member, in the order of the calls.
Over a path, the archive is written to a new file beside it and renamed over
it only once complete; over a file object, it is written from the object's
position on (seekable objects have each header rewritten in place, others get
each member once it is complete). The compressing runs without the GIL.
"""

from __future__ import annotations

import io
import os
import stat
import time

from . import _lhx
from ._info import LhaInfo, member_path

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, Union

    StrPath = Union[str, "os.PathLike[str]"]

__all__ = ["Writing", "LhaWriteFile"]

METHODS = {
    "-lh0-": _lhx.METHOD_LH0,
    "-lh5-": _lhx.METHOD_LH5,
    "-lh6-": _lhx.METHOD_LH6,
    "-lh7-": _lhx.METHOD_LH7,
}
NAMES = {
    "auto": _lhx.NAMES_UTF8,
    "utf-8": _lhx.NAMES_UTF8,
    "cp932": _lhx.NAMES_CP932,
    "utf-8+utf-16": _lhx.NAMES_UTF8_UTF16,
    "raw": _lhx.NAMES_RAW,
}
DEFAULT_LEVEL = 6


def method_of(compression: object) -> int:
    try:
        return METHODS[compression]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"compression must be one of {', '.join(METHODS)}, not {compression!r}") from None


def level_of(compresslevel: object) -> int:
    if compresslevel is None:
        return DEFAULT_LEVEL
    if isinstance(compresslevel, bool) or not isinstance(compresslevel, int) or not 1 <= compresslevel <= 9:
        raise ValueError(f"compresslevel must be an int from 1 to 9, not {compresslevel!r}")
    return compresslevel


def _mtime_of(info: LhaInfo) -> int:
    if info.mtime is not None:
        return int(info.mtime)
    try:
        return int(time.mktime(tuple(info.date_time) + (0, 0, -1)))  # type: ignore[arg-type]
    except (OverflowError, ValueError):
        return 0


def arcname_of(filename: str) -> str:
    """zipfile's rule: the path without its drive and leading separators."""
    name = os.path.splitdrive(os.fspath(filename))[1].replace(os.sep, "/")
    if os.altsep:
        name = name.replace(os.altsep, "/")
    return name.lstrip("/")


class _Target:
    """A binary file object in the shape lhx._lhx.Writer writes to: write()
    takes every byte, seek() and truncate() count from where the archive
    began in the object."""

    def __init__(self, file: IO[bytes]) -> None:
        self._file = file
        self._start = file.tell() if _seekable(file) else 0

    def write(self, view: memoryview) -> None:
        while len(view):
            n = self._file.write(view)
            if n is None:
                raise BlockingIOError("the archive's file object cannot take the bytes now (non-blocking?)")
            view = view[n:]

    def seek(self, offset: int) -> None:
        self._file.seek(self._start + offset)

    def truncate(self, length: int) -> None:
        self._file.truncate(self._start + length)
        self._file.seek(self._start + length)


def _seekable(file: IO[bytes]) -> bool:
    try:
        return bool(file.seekable()) and hasattr(file, "truncate")
    except (AttributeError, OSError, ValueError):
        return False


class Writing:
    """The writing state of one LhaFile."""

    def __init__(
        self,
        file: StrPath | bytes | IO[bytes],
        mode: str,
        compression: str,
        compresslevel: int | None,
        header_level: int,
        names: str,
        threads: int,
    ) -> None:
        if header_level not in (0, 1, 2):
            raise ValueError(f"header_level must be 0, 1 or 2, not {header_level!r}")
        try:
            names_value = NAMES[names]
        except KeyError:
            raise ValueError(f"names must be one of {', '.join(NAMES)} for writing, not {names!r}") from None
        self.method = method_of(compression)
        self.level = level_of(compresslevel)
        self._reserved: str | None = None  # a path "x" made, to be removed if the archive is not completed
        self.handle: LhaWriteFile | None = None
        options = (self.method, self.level, header_level, names_value, threads)
        if isinstance(file, (str, bytes, os.PathLike)):
            path = os.fsdecode(file)
            if mode == "x":
                # Made now, so that the name is the archive's alone; replaced on close.
                with open(path, "xb"):
                    pass
                self._reserved = path
            try:
                self.writer = _lhx.Writer.to_path(os.fsencode(path), *options, append=mode == "a")
            except BaseException:
                self._unreserve()
                raise
        elif mode == "a":
            raise ValueError("LhaFile: mode 'a' adds to an archive on a path, not to a file object")
        else:
            self.writer = _lhx.Writer.to_sink(_Target(file), _seekable(file), *options)  # type: ignore[arg-type]

    def _unreserve(self) -> None:
        if self._reserved is not None:
            try:
                os.remove(self._reserved)
            except OSError:
                pass
            self._reserved = None

    def _check_free(self) -> None:
        if self.handle is not None:
            raise ValueError("Can't write to the LHA archive while there is another write handle open on it")

    def _compressed(self, compress_type: str | None, compresslevel: int | None):
        """The writer's method and level for one member: the call's, else the archive's."""
        method = self.method if compress_type is None else method_of(compress_type)
        level = self.level if compresslevel is None else level_of(compresslevel)
        return method, level

    def _with_compression(self, compress_type: str | None, compresslevel: int | None, work) -> None:  # type: ignore[no-untyped-def]
        method, level = self._compressed(compress_type, compresslevel)
        changed = (method, level) != (self.method, self.level)
        if changed:
            self.writer.set_compression(method, level)
        try:
            work()
        finally:
            if changed:
                try:
                    self.writer.set_compression(self.method, self.level)
                except Exception:
                    pass  # the writer failed: its failure is raised already

    def write(self, filename: StrPath, arcname: str | None, compress_type: str | None, compresslevel: int | None) -> None:
        self._check_free()
        name = arcname_of(os.fsdecode(filename) if arcname is None else arcname)
        if not name:
            raise ValueError(f"{os.fsdecode(filename)!r} has no name to store (give arcname)")
        self._with_compression(
            compress_type,
            compresslevel,
            lambda: self.writer.add_path(os.fsencode(filename), name.encode("utf-8", "surrogateescape")),
        )

    def _entry(self, info: LhaInfo) -> tuple[bytes, int, int, int, bytes | None]:
        """The binding's arguments for info's member: path, kind, time, mode, link target."""
        kind = {"file": _lhx.FILE, "directory": _lhx.DIRECTORY, "link": _lhx.LINK}[info.kind]
        mode = -1 if info.unix_mode is None else info.unix_mode & 0o7777
        target = None if info.link_target is None else info.link_target.encode("utf-8", "surrogateescape")
        path = info.filename.rstrip("/") if info.kind == "directory" else info.filename
        return path.encode("utf-8", "surrogateescape"), kind, _mtime_of(info), mode, target

    def writestr(self, info: LhaInfo, data: bytes, compress_type: str | None, compresslevel: int | None) -> None:
        self._check_free()
        if data and info.kind != "file":
            raise ValueError(f"{info.filename!r} is a {info.kind} and takes no bytes")
        entry = self._entry(info)
        self._with_compression(compress_type, compresslevel, lambda: self.writer.add_bytes(*entry, data))

    def open(self, info: LhaInfo) -> LhaWriteFile:
        self._check_free()
        self.writer.begin(*self._entry(info), -1)
        self.handle = LhaWriteFile(self, info)
        return self.handle

    def close(self) -> None:
        if self.handle is not None:
            raise ValueError(
                "Can't close the LHA archive while there is an open writing handle on it: close the handle first"
            )
        try:
            self.writer.close()
        except BaseException:
            self.abort()
            raise
        self._reserved = None

    def abort(self) -> None:
        """Drops the archive: a new file is removed, the path is left as it was."""
        self.handle = None
        self.writer.abort()
        self._unreserve()


def new_info(name: str | LhaInfo, *, directory: bool = False, mode: int | None = None) -> LhaInfo:
    """The LhaInfo of a member to write: a name (a directory when it ends in
    "/" or when asked) with the current time, or a copy of the caller's."""
    if isinstance(name, LhaInfo):
        info = LhaInfo(name.filename, tuple(name.date_time))  # type: ignore[arg-type]
        for field in ("kind", "link_target", "mtime", "unix_mode"):
            setattr(info, field, getattr(name, field))
    else:
        now = time.time()
        info = LhaInfo(member_path(name), tuple(time.localtime(now)[:6]))  # type: ignore[arg-type]
        info.mtime = int(now)
    if directory:
        info.kind = "directory"
    if mode is not None:
        info.unix_mode = (stat.S_IFDIR if info.kind == "directory" else stat.S_IFREG) | (mode & 0o7777)
    return info


class LhaWriteFile(io.BufferedIOBase):
    """A member being written, as open(name, "w") gives it: write() hands
    the bytes to the compressor (without the GIL), close() completes the
    member. The archive takes no other member until it is closed."""

    def __init__(self, writing: Writing, info: LhaInfo) -> None:
        self._writing = writing
        self._info = info
        self._size = 0
        self.name = info.filename

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:  # type: ignore[override,no-untyped-def]
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        view = memoryview(data).cast("B")
        self._writing.writer.write(view)
        self._size += len(view)
        return len(view)

    def close(self) -> None:
        if self.closed:
            return
        try:
            if self._writing.handle is self:
                self._writing.handle = None
                self._writing.writer.end()
                self._info.size = self._size
        finally:
            super().close()
