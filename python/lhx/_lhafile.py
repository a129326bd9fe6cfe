"""LhaFile, LhaInfo and the member stream: zipfile's interface over lhx._lhx."""

from __future__ import annotations

import io
import os
import stat
import _thread
import time

from . import _extract, _lhx, _sources
from ._errors import BadLhaFile, ErrorCode

# typing is for the type checkers alone: importing it would cost every program
# that reads one small archive a noticeable part of its run.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, BinaryIO, Iterable, Iterator, Union

    StrPath = Union[str, "os.PathLike[str]"]

__all__ = ["LhaFile", "LhaInfo", "LhaExtFile", "is_lhafile"]

_NAMES = {
    "auto": _lhx.NAMES_AUTO,
    "utf-8": _lhx.NAMES_UTF8,
    "cp932": _lhx.NAMES_CP932,
    "euc-jp": _lhx.NAMES_EUC_JP,
    "latin1": _lhx.NAMES_LATIN1,
    "cp437": _lhx.NAMES_CP437,
    "macroman": _lhx.NAMES_MACROMAN,
    "raw": _lhx.NAMES_RAW,
}
_EXECUTABLES = {"search": _lhx.EXECUTABLES_SEARCH, "data": _lhx.EXECUTABLES_AS_DATA}

# The failures that belong to one member's data: the walk may go on past them.
_MEMBER_FAILURES = (ErrorCode.FORMAT, ErrorCode.UNSUPPORTED, ErrorCode.CHECK)


def _lookup_name(name: str) -> str:
    # Members are named with '/' between levels; a name typed in the
    # program's form, with '\\', finds them as well.
    return name.replace("\\", "/")


def _text(raw: bytes) -> str:
    # The library hands out UTF-8 where the names decode, else the stored
    # bytes: those are kept as surrogate escapes, as os.fsdecode keeps them,
    # and go back to the same bytes when a file is made of them.
    return raw.decode("utf-8", "surrogateescape")


class LhaInfo:
    """One member of an archive, as its header describes it.

    The fields of zipfile.ZipInfo that an LHA header has, and those of its own:

    - ``filename``: the member's path as zipfile gives one: components
      joined with ``/``, every ``:`` as ``_drv_``, a directory ending in
      ``/``, a link's path without its target (the lhx program prints ``\\``
      where this has ``/``). Names that could not be
      decoded keep their bytes as surrogate escapes.
    - ``orig_filename``: the name bytes as stored, before decoding.
    - ``file_size``: the original size (a member wrapped in a MacBinary
      header reads as its data fork alone, which is shorter); ``compress_size``:
      the size of the body in the archive (None when the header cannot give it).
    - ``compress_type``: the method identifier, such as ``"-lh5-"``.
    - ``date_time``: the modification time as a 6-tuple in local time, as
      zipfile gives it; (1980, 1, 1, 0, 0, 0) when the header has none.
    - ``mtime``: the same time in seconds since the epoch, or None.
    - ``CRC``: the CRC-16 of the original bytes as the header states it.
    - ``header_level``: 0 to 3; ``os``: the header's operating-system
      identifier (``"M"`` MS-DOS, ``"U"`` Unix, ...) or None;
      ``dos_attributes``, ``unix_mode``, ``uid``, ``gid``: None where the
      header has none; ``link_target``: a link's target, else None.
    """

    __slots__ = (
        "filename",
        "orig_filename",
        "file_size",
        "compress_size",
        "compress_type",
        "date_time",
        "mtime",
        "CRC",
        "header_level",
        "os",
        "dos_attributes",
        "unix_mode",
        "uid",
        "gid",
        "link_target",
        "_kind",
        "_index",
        "_archive",
    )

    def __init__(self, filename: str = "NoName", date_time: tuple[int, int, int, int, int, int] = (1980, 1, 1, 0, 0, 0)) -> None:
        self.filename = filename
        self.orig_filename = os.fsencode(filename)
        self.date_time = date_time
        self.mtime: int | None = None
        self.file_size = 0
        self.compress_size: int | None = None
        self.compress_type = "-lh0-"
        self.CRC: int | None = None
        self.header_level = 0
        self.os: str | None = None
        self.dos_attributes: int | None = None
        self.unix_mode: int | None = None
        self.uid: int | None = None
        self.gid: int | None = None
        self.link_target: str | None = None
        self._kind = _lhx.DIRECTORY if filename.endswith(("\\", "/")) else _lhx.FILE
        self._index = -1
        self._archive: object = None

    @classmethod
    def _from_fields(cls, fields: dict, index: int, archive: object) -> LhaInfo:
        info = cls.__new__(cls)
        info.filename = _text(fields["path"])
        info.orig_filename = fields["raw_name"]
        info.file_size = fields["size"]
        info.compress_size = fields["compressed_size"]
        info.compress_type = fields["method"].decode("latin-1")
        info.mtime = fields["mtime"]
        info.date_time = _local_date_time(info.mtime)
        info.CRC = fields["crc16"]
        info.header_level = fields["header_level"]
        info.os = None if fields["os"] is None else chr(fields["os"])
        info.dos_attributes = fields["dos_attributes"]
        info.unix_mode = fields["unix_mode"]
        info.uid = fields["unix_uid"]
        info.gid = fields["unix_gid"]
        target = fields["link_target"]
        info.link_target = None if target is None else _text(target)
        info._kind = fields["kind"]
        info._index = index
        info._archive = archive
        return info

    def is_dir(self) -> bool:
        """Whether the member is a directory."""
        return self._kind == _lhx.DIRECTORY

    def is_symlink(self) -> bool:
        """Whether the member is a symbolic link (see link_target)."""
        return self._kind == _lhx.LINK

    def is_file(self) -> bool:
        """Whether the member is a file, the only kind with bytes."""
        return self._kind == _lhx.FILE

    def __repr__(self) -> str:
        fields = [f"filename={self.filename!r}", f"compress_type={self.compress_type!r}"]
        if self.is_dir():
            fields.append("directory")
        elif self.is_symlink():
            fields.append(f"link_target={self.link_target!r}")
        else:
            fields += [f"file_size={self.file_size}", f"compress_size={self.compress_size}"]
        return f"<LhaInfo {' '.join(fields)}>"


def _local_date_time(seconds: int | None) -> tuple[int, int, int, int, int, int]:
    if seconds is not None:
        try:
            return tuple(time.localtime(seconds)[:6])  # type: ignore[return-value]
        except (OverflowError, OSError, ValueError):
            pass
    return (1980, 1, 1, 0, 0, 0)


class _Cursor:
    """A reader and the member it stands at."""

    __slots__ = ("reader", "index", "touched", "ended")

    def __init__(self, reader: _lhx.Reader) -> None:
        self.reader = reader
        self.index = -1  # before the first member
        self.touched = False  # the current member's bytes were asked for
        self.ended = False

    def next(self) -> dict | None:
        fields = self.reader.next()
        if fields is None:
            self.ended = True
        else:
            self.index += 1
            self.touched = False
        return fields

    def close(self) -> None:
        self.reader.close()


class LhaExtFile(io.RawIOBase):
    """A member's decoded bytes, as LhaFile.open() gives them: a binary file
    object that reads front to back and cannot seek.

    Reading decodes as it goes, in the caller's piece sizes and constant
    memory. The member check (the length and CRC-16 stated in the header) runs
    as the last byte is read: a member that fails it raises BadLhaFile from the
    read that reaches its end, so a read that returns b"" means every byte was
    right.
    """

    def __init__(self, archive: LhaFile, cursor: _Cursor, info: LhaInfo) -> None:
        super().__init__()
        self.name = info.filename
        self.mode = "rb"
        self._archive: LhaFile | None = archive
        self._cursor: _Cursor | None = cursor
        self._index = info._index
        self._eof = False

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def _reader(self) -> _lhx.Reader:
        if self.closed or self._cursor is None:
            raise ValueError("I/O operation on closed file.")
        if self._cursor.index != self._index:
            raise io.UnsupportedOperation(
                f"{self.name!r}: the archive was read past this member; an unseekable archive is read once"
            )
        return self._cursor.reader

    def readinto(self, buffer) -> int:  # type: ignore[override]
        """Reads the next bytes into buffer; 0 at the end of the member."""
        reader = self._reader()
        if self._eof:
            return 0
        n = reader.readinto(buffer)
        if n == 0:
            self._eof = True
        return n

    def read(self, size: int | None = -1) -> bytes:
        """Up to size bytes (fewer is no sign of the end); all that is left
        when size is negative or None; b"" at the end of the member."""
        if size is None or size < 0:
            return self.readall()
        reader = self._reader()
        if self._eof or size == 0:
            return b""
        data = reader.read(size)
        if not data:
            self._eof = True
        return data

    def readall(self) -> bytes:
        """Every byte left in the member."""
        pieces = []
        while True:
            piece = self.read(_extract._PIECE)
            if not piece:
                return b"".join(pieces)
            pieces.append(piece)

    def close(self) -> None:
        """Ends the reading; what is left of the member is not decoded."""
        if not self.closed:
            super().close()
            cursor, archive = self._cursor, self._archive
            self._cursor = self._archive = None
            if cursor is not None and archive is not None:
                archive._release(cursor)


class LhaFile:
    """An LHA (.lzh) archive opened for reading, with the interface of
    zipfile.ZipFile.

    ``file`` is a path or a binary file object. A file object is read from
    its position when it is handed over; it is not closed by close().

    ``names`` chooses how member names are decoded, as the program's
    ``--names`` does: ``"auto"`` (a UTF-16 name of the header, else ASCII, the
    code page the header states, UTF-8, then by the header's system),
    ``"utf-8"``, ``"cp932"``, ``"euc-jp"``, ``"latin1"``, ``"cp437"``,
    ``"macroman"`` or ``"raw"``. ``executables`` says what to do with a file that begins like a
    program: ``"search"`` for the archive attached to it (a self-extracting
    archive; this needs a seekable input), or ``"data"`` to read it as any
    archive. ``threads`` (0 to 64) is reserved: accepted and
    ignored today, when a reader decodes on the calling thread; a later
    release decodes with up to that many threads (0: one per core), with the
    same bytes and failures whatever the count.

    An LHA archive has no central directory: its members are found by walking
    header to header. The walk goes only as far as it is asked to, and over a
    seekable input it seeks past the bodies, so namelist() costs one read per
    member header. Any number of members may be open at once.

    Unseekable inputs (a pipe, a socket, any file object whose seekable() is
    False) are read once, front to back. Everything that takes the members in
    archive order works: iterating over the LhaFile and opening or reading
    each member as it comes, extractall(), testlha(). infolist() and
    namelist() work too, but they read to the end, after which no member can
    be opened. Opening a member that was passed already raises
    io.UnsupportedOperation; open() by name takes the next member of that
    name that is not passed yet.

    Raises BadLhaFile when the archive's first header cannot be read, and
    OSError when the file cannot be opened.
    """

    def __init__(
        self,
        file: StrPath | bytes | IO[bytes],
        mode: str = "r",
        *,
        names: str = "auto",
        executables: str = "search",
        threads: int = 0,
    ) -> None:
        if mode != "r":
            raise ValueError("LhaFile reads archives: mode must be 'r'")
        if isinstance(threads, bool) or not isinstance(threads, int) or not 0 <= threads <= 64:
            raise ValueError(f"threads must be an int from 0 to 64, not {threads!r}")
        try:
            self._options = (_NAMES[names], _EXECUTABLES[executables], threads)
        except KeyError as error:
            raise ValueError(f"unknown option value {error.args[0]!r}") from None
        self._lock = _thread.RLock()
        # What an LhaInfo knows its archive by, without keeping it alive.
        self._token = object()
        self._infos: list[LhaInfo] = []
        self._by_name: dict[str, LhaInfo] = {}
        self._complete = False
        self._closed = False
        self._spare: _Cursor | None = None
        self._scanner: _Cursor | None = None
        self._own_file: BinaryIO | None = None
        self._fd: int | None = None
        self._shared: _sources.SharedFile | None = None
        self._stream: BinaryIO | None = None
        self.filename: str | None
        self.mode = mode

        if isinstance(file, (str, bytes, os.PathLike)):
            self.filename = os.fsdecode(file)
            self._own_file = open(file, "rb", buffering=0)
            try:
                if stat.S_ISREG(os.fstat(self._own_file.fileno()).st_mode):
                    self._fd = self._own_file.fileno()
                else:
                    self._stream = self._own_file  # a FIFO or a device
            except BaseException:
                self._own_file.close()
                raise
        else:
            name = getattr(file, "name", None)
            self.filename = name if isinstance(name, str) else None
            if _sources.is_seekable(file):
                self._shared = _sources.SharedFile(file)
            else:
                self._stream = file
        self._seekable = self._stream is None
        try:
            self._scanner = _Cursor(self._new_reader())
            self._discover()  # the first header, or the failure to open
        except BaseException:
            self.close()
            raise

    # ---- readers and the walk ----

    def _new_reader(self) -> _lhx.Reader:
        names, executables, threads = self._options
        # Messages name the archive as the program would: by its path.
        name = os.fsencode(self.filename) if self.filename is not None else b"archive"
        if self._fd is not None:
            return _lhx.Reader.from_fd(self._fd, names, executables, name, threads)
        if self._shared is not None:
            return _lhx.Reader.from_source(self._shared.source(), True, names, executables, name, threads)
        if self._scanner is not None:
            raise AssertionError("an unseekable archive has one reader")
        return _lhx.Reader.from_source(_sources.StreamSource(self._stream), False, names, executables, name, threads)  # type: ignore[arg-type]

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("Attempt to use a closed LHA archive")

    def _discover(self) -> LhaInfo | None:
        """The next member's info by the scanner, or None at the end."""
        if self._complete:
            return None
        scanner = self._scanner
        assert scanner is not None
        fields = scanner.next()
        if fields is None:
            self._complete = True
            if self._seekable:
                scanner.close()  # its decoder's memory, until close()
            return None
        info = LhaInfo._from_fields(fields, len(self._infos), self._token)
        self._infos.append(info)
        self._by_name[info.filename] = info
        return info

    def _info_at(self, index: int) -> LhaInfo | None:
        with self._lock:
            self._check_open()
            while len(self._infos) <= index:
                if self._discover() is None:
                    return None
            return self._infos[index]

    def _list_all(self) -> None:
        with self._lock:
            self._check_open()
            while self._discover() is not None:
                pass

    def _first_open_index(self) -> int:
        """Over an unseekable input, the first member not passed yet."""
        scanner = self._scanner
        assert scanner is not None
        return scanner.index + (1 if scanner.touched or scanner.ended else 0)

    def _passed(self, info: LhaInfo) -> io.UnsupportedOperation:
        return io.UnsupportedOperation(
            f"{info.filename!r} was passed already: an unseekable archive is read once, front to back"
        )

    def _cursor_at(self, info: LhaInfo) -> _Cursor:
        """A reader standing at info's member, its bytes not yet asked for."""
        index = info._index
        with self._lock:
            self._check_open()
            if not self._seekable:
                if index < self._first_open_index():
                    raise self._passed(info)
                while self._scanner.index < index:  # type: ignore[union-attr]
                    self._discover()
                self._scanner.touched = True  # type: ignore[union-attr]
                return self._scanner  # type: ignore[return-value]
            cursor, self._spare = self._spare, None
            if cursor is None or cursor.index > index or (cursor.index == index and cursor.touched):
                if cursor is not None:
                    cursor.close()
                cursor = _Cursor(self._new_reader())
        try:
            while cursor.index < index:
                if cursor.next() is None:
                    raise BadLhaFile(f"{info.filename}: the archive changed since it was listed", ErrorCode.FORMAT)
        except BaseException:
            cursor.close()
            raise
        cursor.touched = True
        return cursor

    def _release(self, cursor: _Cursor) -> None:
        """A member stream is done with its reader: kept for the next open()."""
        if cursor is self._scanner:
            return
        with self._lock:
            if self._closed or cursor.ended:
                cursor.close()
                return
            cursor, self._spare = self._spare, cursor
        if cursor is not None:
            cursor.close()

    def _walk(self, wanted: Iterable[str | LhaInfo] | None = None) -> Iterator[tuple[LhaInfo, _Cursor]]:
        """(info, cursor) of every member in archive order, or of the wanted
        ones, with the cursor standing at that member: one pass."""
        names: set[str] = set()
        indexes: set[int] = set()
        if wanted is not None:
            for member in wanted:
                if isinstance(member, LhaInfo):
                    indexes.add(self._own_info(member)._index)
                elif self._seekable:
                    indexes.add(self.getinfo(member)._index)
                else:
                    names.add(member)
        everything = wanted is None
        if self._seekable:
            cursor = _Cursor(self._new_reader())
            try:
                while cursor.next() is not None:
                    if everything or cursor.index in indexes:
                        info = self._info_at(cursor.index)
                        assert info is not None
                        cursor.touched = False
                        yield info, cursor
            finally:
                cursor.close()
            return
        with self._lock:
            self._check_open()
            first = self._first_open_index()
            if everything and first > 0:
                raise self._passed(self._infos[0])
            for index in indexes:
                if index < first:
                    raise self._passed(self._infos[index])
            scanner = self._scanner
            assert scanner is not None
            if scanner.ended:
                info = None
            elif scanner.touched:
                info = self._discover()
            else:
                info = self._infos[scanner.index]
        seen: set[str] = set()
        while info is not None:
            if everything or info._index in indexes or info.filename in names:
                seen.add(info.filename)
                scanner.touched = True
                yield info, scanner
            with self._lock:
                info = self._discover()
        missing = names - seen
        if missing:
            raise KeyError(f"There is no item named {sorted(missing)[0]!r} in the archive")

    # ---- the interface of zipfile ----

    def __enter__(self) -> LhaFile:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __iter__(self) -> Iterator[LhaInfo]:
        """The members' infos in archive order, found as the iteration goes:
        over an unseekable input each member can be opened or read while it is
        the one the iteration stands at."""
        index = 0
        while True:
            info = self._info_at(index)
            if info is None:
                return
            yield info
            index += 1

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"mode={self.mode!r}"
        name = f" filename={self.filename!r}" if self.filename is not None else ""
        return f"<lhx.LhaFile{name} {state}>"

    def close(self) -> None:
        """Closes the archive and the file it opened by its path. Members
        already opened can still be read over a seekable input."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            for cursor in (self._scanner, self._spare):
                if cursor is not None:
                    cursor.close()
            self._spare = None
            if self._own_file is not None:
                self._own_file.close()

    def infolist(self) -> list[LhaInfo]:
        """Every member's LhaInfo, in archive order."""
        self._list_all()
        return list(self._infos)

    def namelist(self) -> list[str]:
        """Every member's filename, in archive order."""
        return [info.filename for info in self.infolist()]

    def getinfo(self, name: str) -> LhaInfo:
        """The LhaInfo of the member called name (the last one of that name);
        KeyError when there is none. In an archive damaged further on, a
        member before the damage is found; the damage raises BadLhaFile when
        the name is not among them. A name may take ``\\`` for ``/``."""
        name = _lookup_name(name)
        try:
            self._list_all()
        except BadLhaFile:
            if name in self._by_name:
                return self._by_name[name]
            raise
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"There is no item named {name!r} in the archive") from None

    def _own_info(self, info: LhaInfo) -> LhaInfo:
        if info._archive is self._token:
            return info
        return self.getinfo(info.filename)

    def _member(self, member: str | LhaInfo) -> LhaInfo:
        if isinstance(member, LhaInfo):
            return self._own_info(member)
        if self._seekable:
            return self.getinfo(member)
        member = _lookup_name(member)
        with self._lock:
            self._check_open()
            first = self._first_open_index()
            for info in self._infos[first:]:
                if info.filename == member:
                    return info
            while (info := self._discover()) is not None:
                if info.filename == member:
                    return info
            if member in self._by_name:
                raise self._passed(self._by_name[member])
        raise KeyError(f"There is no item named {member!r} in the archive")

    def open(self, name: str | LhaInfo, mode: str = "r") -> LhaExtFile:
        """A binary file object of the member's decoded bytes (LhaExtFile).

        name is a filename or an LhaInfo. A directory or link reads as empty.
        """
        if mode != "r":
            raise ValueError('open() requires mode "r"')
        info = self._member(name)
        return LhaExtFile(self, self._cursor_at(info), info)

    def read(self, name: str | LhaInfo) -> bytes:
        """The member's decoded bytes, after its member check passed."""
        with self.open(name) as member:
            return member.read()

    def testlha(self) -> str | None:
        """Decodes every member and runs its member check, writing nothing;
        the filename of the first member that fails, or None when all pass.
        A damaged header, where the walk cannot go on, raises BadLhaFile."""
        for info, cursor in self._walk():
            if not info.is_file():
                continue
            try:
                cursor.reader.check()
            except BadLhaFile as error:
                if error.code in _MEMBER_FAILURES:
                    return info.filename
                raise
        return None

    def extract(self, member: str | LhaInfo, path: StrPath | None = None) -> str | None:
        """Extracts one member below path (default: the current directory)
        under the lhx program's path rules, and returns the path it made, or
        None when the member is skipped.

        The member path's components are separated by backslashes (or
        slashes); an absolute path lands inside path, a member with a ".."
        component and a link are skipped, a directory is created, missing
        directories are made on the way. Nothing is written through a
        symbolic link: one in the way raises OSError (errno ELOOP) naming it.
        On Windows a component that names a device (CON, NUL, COM1, ...)
        raises OSError. A file gets the member's modification time once its
        member check passed; a member that fails it raises BadLhaFile and
        leaves the bytes decoded so far on disk.
        """
        info = self._member(member)
        with _extract.Target(path) as target:
            if info.is_symlink() or _extract.components(info.filename) is None:
                return None
            cursor = self._cursor_at(info)
            try:
                return target.write(info, cursor.reader)
            finally:
                self._release(cursor)

    def extractall(self, path: StrPath | None = None, members: Iterable[str | LhaInfo] | None = None) -> None:
        """Extracts every member, or those of members (names or LhaInfos),
        below path (default: the current directory), in one pass over the
        archive; the rules of extract() apply."""
        with _extract.Target(path) as target:
            for info, cursor in self._walk(members):
                target.write(info, cursor.reader)

    def printdir(self, file: IO[str] | None = None) -> None:
        """Prints a table of the members to file (default: sys.stdout)."""
        print(f"{'File Name':<46} {'Modified':>19} {'Size':>12}", file=file)
        for info in self.infolist():
            date = "%d-%02d-%02d %02d:%02d:%02d" % info.date_time
            print(f"{info.filename:<46} {date} {info.file_size:>12}", file=file)


def is_lhafile(filename: StrPath | bytes | IO[bytes]) -> bool:
    """Whether the file (a path or a binary file object) begins with an LHA
    member header, or is a self-extracting archive with one attached. A
    seekable file object is put back where it was; an unseekable one has its
    first header read."""
    if isinstance(filename, (str, bytes, os.PathLike)):
        try:
            with LhaFile(filename) as archive:
                return bool(archive._infos)
        except (OSError, BadLhaFile):
            return False
    position = filename.tell() if _sources.is_seekable(filename) else None
    try:
        archive = LhaFile(filename)
        found = bool(archive._infos)
        archive.close()
        return found
    except (OSError, BadLhaFile):
        return False
    finally:
        if position is not None:
            filename.seek(position)
