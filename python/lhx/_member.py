"""The reading of one member: the cursor (a reader and the member it stands
at) and LhaExtFile, the file object LhaFile.open() gives."""

from __future__ import annotations

import io

from . import _extract, _lhx
from ._info import LhaInfo

TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._lhafile import LhaFile

__all__ = ["LhaExtFile"]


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
        self._info = info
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
        else:
            self._info._learn_mac(reader)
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
        else:
            self._info._learn_mac(reader)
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
