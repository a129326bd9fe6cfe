"""LhaFile: an archive opened for reading or writing, with zipfile's interface
over lhx._lhx, and is_lhafile()."""

from __future__ import annotations

import io
import os
import stat
import _thread

from . import _extract, _lhx, _sources, _writing
from ._errors import BadLhaFile, ErrorCode
from ._info import LhaInfo, member_path
from ._member import LhaExtFile, _Cursor
from ._writing import LhaWriteFile

# typing is for the type checkers alone: importing it would cost every program
# that reads one small archive a noticeable part of its run.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import IO, BinaryIO, Iterable, Iterator, Union

    StrPath = Union[str, "os.PathLike[str]"]

__all__ = ["LhaFile", "is_lhafile"]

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


class LhaFile:
    """An LHA (.lzh) archive opened for reading (mode ``"r"``) or writing
    (``"w"``, ``"x"``, ``"a"``), with the interface of zipfile.ZipFile.

    ``file`` is a path or a binary file object. A file object is read or
    written from its position when it is handed over; it is not closed by
    close().

    Writing (``"w"`` makes a new archive, ``"x"`` one whose path must not
    exist yet): write(), writestr(), open(name, "w") and mkdir() add members
    in the order of the calls, and close() writes the end of the archive.
    Over a path the archive is written to a new file beside it, renamed over
    the path only by close(): a failure, an exception out of the ``with``
    block or an LhaFile dropped unclosed leaves the path as it was. Over a
    file object whose seekable() is True each header is rewritten in place;
    over any other each member is kept in a temporary file until it is
    complete. ``compression`` (``"-lh5-"``, ``"-lh6-"``, ``"-lh7-"`` or
    ``"-lh0-"``, stored) and ``compresslevel`` (1 to 9, default 6) are the
    archive's, each member may have its own; a member whose compressed body
    would not be smaller is stored. ``header_level`` is 0, 1 or 2 (the
    default), ``names`` ``"utf-8"`` (the default, also ``"auto"``),
    ``"cp932"`` (CP932 where every character of a member's names has one,
    else UTF-8), ``"utf-8+utf-16"`` or ``"raw"``. Reading an archive opened
    for writing raises ValueError.

    Mode ``"a"`` adds members to the archive at a path (a file object raises
    ValueError), or makes it when there is none. The new members wait in a
    temporary file; close() writes a new file beside the path with the old
    members byte for byte as they stand, whatever their method and header
    level, then the new members, and renames it over the path, which keeps
    its permission bits. Unlike zipfile, a new member of an old member's
    path replaces it (the old one is left out, the new one comes after the
    kept ones). Every header of the old archive is checked when it is opened
    and again by close(): a damaged one raises BadLhaFile, as does an archive
    inside a program ("NAME: an archive inside a program is not updated");
    then, and on any other failure, the path is left as it was.

    ``names`` chooses how member names are decoded, as the program's
    ``--names`` does: ``"auto"`` (a UTF-16 name of the header, else ASCII, the
    code page the header states, UTF-8, then by the header's system),
    ``"utf-8"``, ``"cp932"``, ``"euc-jp"``, ``"latin1"``, ``"cp437"``,
    ``"macroman"`` or ``"raw"``. ``executables`` says what to do with a file that begins like a
    program: ``"search"`` for the archive attached to it (a self-extracting
    archive; this needs a seekable input), or ``"data"`` to read it as any
    archive. ``threads`` (0 to 64; 0, the default: one per core, at most 8)
    is the number of threads a reader decodes with: from 6 on, a member whose
    compressed body holds 4 MiB or more is decoded in pieces on them, with
    the same bytes and failures whatever the count; the input is still read
    on the calling thread alone. A writer compresses on as many threads: a
    member over 1 MiB in stretches of 1 MiB side by side, with the same
    archive bytes whatever the count.
    ``amiga_archive=True`` declares the archive an Amiga archive, as lhx's
    ``--amiga``: the attribute byte of a level-0 member without a mark of
    another system is then Amiga protection (``amiga_protection``), not
    MS-DOS attributes.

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

    Raises BadLhaFile when the archive's first header cannot be read or the
    file is no archive ("NAME: not an LHA archive": its first header fails a
    check, as any other file's first bytes do; an empty file is an archive
    of no members), and OSError when the file cannot be opened.
    """

    def __init__(
        self,
        file: StrPath | bytes | IO[bytes],
        mode: str = "r",
        compression: str = "-lh5-",
        compresslevel: int | None = None,
        *,
        names: str = "auto",
        executables: str = "search",
        threads: int = 0,
        header_level: int = 2,
        amiga_archive: bool = False,
    ) -> None:
        if mode not in ("r", "w", "x", "a"):
            raise ValueError("LhaFile: mode must be 'r', 'w', 'x' or 'a'")
        if isinstance(threads, bool) or not isinstance(threads, int) or not 0 <= threads <= 64:
            raise ValueError(f"threads must be an int from 0 to 64, not {threads!r}")
        self._writing: _writing.Writing | None = None
        if mode != "r":
            self._prepare_writing(file, mode)
            self._writing = _writing.Writing(file, mode, compression, compresslevel, header_level, names, threads)
            self._closed = False
            return
        try:
            self._options = (_NAMES[names], _EXECUTABLES[executables], threads, bool(amiga_archive))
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
        names, executables, threads, amiga = self._options
        # Messages name the archive as the program would: by its path.
        name = os.fsencode(self.filename) if self.filename is not None else b"archive"
        if self._fd is not None:
            return _lhx.Reader.from_fd(self._fd, names, executables, name, threads, amiga)
        if self._shared is not None:
            return _lhx.Reader.from_source(self._shared.source(), True, names, executables, name, threads, amiga)
        if self._scanner is not None:
            raise AssertionError("an unseekable archive has one reader")
        stream = _sources.StreamSource(self._stream)  # type: ignore[arg-type]
        return _lhx.Reader.from_source(stream, False, names, executables, name, threads, amiga)

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("Attempt to use a closed LHA archive")
        if self._writing is not None:
            raise ValueError("the LHA archive is open for writing: reading needs mode 'r'")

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
                    names.add(member_path(member))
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

    def __exit__(self, exc_type: object, *exc_info: object) -> None:
        if exc_type is not None and self._writing is not None:
            self._abort()  # an archive cut short by the exception is not made
            return
        self.close()

    def __del__(self) -> None:
        try:
            if getattr(self, "_writing", None) is not None:
                self._abort()  # never closed: no archive is made
            else:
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
        already opened can still be read over a seekable input. An archive
        open for writing gets its end and, over a path, takes the path's
        place; a write handle still open raises ValueError."""
        with self._lock:
            if self._closed:
                return
            if self._writing is not None:
                try:
                    self._writing.close()
                finally:
                    if self._writing.handle is None:
                        self._closed = True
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
        KeyError when there is none. The name's components are joined with
        "/" or "\\". In an archive damaged further on, a member before the
        damage is found; the damage raises BadLhaFile when the name is not
        among them."""
        name = member_path(name)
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
        member = member_path(member)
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

    def open(self, name: str | LhaInfo, mode: str = "r") -> LhaExtFile | LhaWriteFile:
        """A binary file object of the member's decoded bytes (LhaExtFile).

        name is a filename (components joined with "/" or "\\") or an
        LhaInfo. A directory or link reads as empty.

        With mode "w", on an archive open for writing: a new member of that
        name (or LhaInfo: its path, kind, time and mode; a name alone gets
        the current time) as a writable binary file object (LhaWriteFile),
        whose bytes are compressed as they are written and whose size need
        not be known; closing it completes the member. Until then no other
        member can be added.
        """
        if mode == "w":
            writing = self._check_writing()
            return writing.open(_writing.new_info(name))
        if mode != "r":
            raise ValueError('open() requires mode "r" or "w"')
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
            info._learn_mac(cursor.reader)
        return None

    def extract(self, member: str | LhaInfo, path: StrPath | None = None, *, amiga_meta: str = "none") -> str | None:
        """Extracts one member below path (default: the current directory)
        under the lhx program's path rules, and returns the path it made, or
        None when the member is skipped.

        The member path's components are separated by slashes (or
        backslashes); an absolute path lands inside path, a member with a ".."
        component and a link are skipped, a file whose path names a directory
        (ending in a separator or ".") raises IsADirectoryError, a directory
        is created, missing directories are made on the way. Nothing is
        written through a symbolic link: one in the way raises OSError (errno ELOOP) naming it.
        On Windows a component that names a device (CON, NUL, COM1, ...)
        raises OSError. A file gets the member's modification time once its
        member check passed; a member that fails it raises BadLhaFile and
        leaves the bytes decoded so far on disk.

        amiga_meta keeps Amiga protection bits and comments as lhx's
        --amiga-meta does: "none" (the default), "uaem" (FS-UAE's NAME.uaem
        beside each file or directory that has a comment or protection other
        than 0, a stale one removed, and an Amiga member's host names in the
        emulator's escapes) or "xattr" (user.amiga_protection,
        user.amiga_comment and user.xdg.comment, where the system has
        extended attributes; else ValueError). A sidecar or attribute that
        cannot be written raises OSError. Level-0 Amiga archives need
        LhaFile(..., amiga_archive=True) to be read as such.
        """
        info = self._member(member)
        with _extract.Target(path, amiga_meta) as target:
            # Skipped or refused before the member is read.
            if info.is_symlink() or not _extract.placement(info.filename, directory=info.is_dir(), root=target.root):
                return None
            cursor = self._cursor_at(info)
            try:
                return target.write(info, cursor.reader)
            finally:
                self._release(cursor)

    def extractall(
        self, path: StrPath | None = None, members: Iterable[str | LhaInfo] | None = None, *, amiga_meta: str = "none"
    ) -> None:
        """Extracts every member, or those of members (names or LhaInfos),
        below path (default: the current directory), in one pass over the
        archive; the rules of extract() apply, amiga_meta's too."""
        with _extract.Target(path, amiga_meta) as target:
            for info, cursor in self._walk(members):
                target.write(info, cursor.reader)

    def printdir(self, file: IO[str] | None = None) -> None:
        """Prints a table of the members to file (default: sys.stdout)."""
        print(f"{'File Name':<46} {'Modified':>19} {'Size':>12}", file=file)
        for info in self.infolist():
            date = "%d-%02d-%02d %02d:%02d:%02d" % info.date_time
            print(f"{info.filename:<46} {date} {info.file_size:>12}", file=file)


    # ---- writing (modes "w", "x" and "a") ----

    def _prepare_writing(self, file: StrPath | bytes | IO[bytes], mode: str) -> None:
        self._lock = _thread.RLock()
        self._closed = True  # until the writer is made
        # What the reading methods look at before they refuse (_check_open).
        self._seekable = True
        self._token = object()
        self._infos = []
        self._by_name = {}
        self._complete = False
        self._scanner = self._spare = None
        self._own_file = None
        self.mode = mode
        name = os.fsdecode(file) if isinstance(file, (str, bytes, os.PathLike)) else getattr(file, "name", None)
        self.filename = name if isinstance(name, str) else None

    def _check_writing(self) -> _writing.Writing:
        if self._closed:
            raise ValueError("Attempt to write to a closed LHA archive")
        if self._writing is None:
            raise ValueError("write() requires mode 'w', 'x' or 'a'")
        return self._writing

    def _abort(self) -> None:
        with self._lock:
            if self._closed or self._writing is None:
                return
            self._closed = True
            self._writing.abort()

    def write(
        self,
        filename: StrPath,
        arcname: str | None = None,
        compress_type: str | None = None,
        compresslevel: int | None = None,
    ) -> None:
        """Adds what is at filename on disk as a member named arcname
        (default: filename without its drive and leading separators): a
        file with its bytes, a directory (without what it holds) or a
        symbolic link as a link, each with its time and mode. compress_type
        and compresslevel override the archive's for this member."""
        with self._lock:
            self._check_writing().write(filename, arcname, compress_type, compresslevel)

    def writestr(
        self,
        zinfo_or_arcname: str | LhaInfo,
        data: bytes | str,
        compress_type: str | None = None,
        compresslevel: int | None = None,
    ) -> None:
        """Adds a member of the bytes data (a str is written as UTF-8),
        named by a path (with the current time; a name ending in "/" is a
        directory) or described by an LhaInfo (its path, kind, link_target,
        mtime or date_time, and the permission bits of unix_mode)."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self._lock:
            self._check_writing().writestr(_writing.new_info(zinfo_or_arcname), data, compress_type, compresslevel)

    def mkdir(self, zinfo_or_directory_name: str | LhaInfo, mode: int = 0o777) -> None:
        """Adds a directory member (with the current time, for a name) whose
        permission bits are mode's."""
        info = _writing.new_info(zinfo_or_directory_name, directory=True, mode=mode)
        with self._lock:
            self._check_writing().writestr(info, b"", None, None)

def is_lhafile(filename: StrPath | bytes | IO[bytes]) -> bool:
    """Whether the file (a path or a binary file object) begins with an LHA
    member header, or is a self-extracting archive with one attached: a
    header that passes every check of one (a method identifier "-xxx-", the
    checksum or header CRC, sizes within the file), as LhaFile requires. An
    archive of no members, with no header to tell it by, is not one. A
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
