"""Archive input from Python file objects, in the shape lhx._lhx.Reader calls.

A seekable file gives each reader an offset of its own and seeks to it before
every read, under a lock shared by every reader of that file: members of one
archive can then be read side by side, from several threads too, as zipfile
allows. An unseekable file is read straight on, by one reader only.
"""

from __future__ import annotations

import io
import _thread

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import BinaryIO


def is_seekable(file: BinaryIO) -> bool:
    try:
        return bool(file.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _readinto_of(file: BinaryIO):
    readinto = getattr(file, "readinto", None)
    if readinto is not None:
        return readinto
    read = file.read

    def readinto_by_read(buffer: memoryview) -> int:
        data = read(len(buffer))
        if data is None:
            return None  # type: ignore[return-value]  # a non-blocking file; the reader rejects it
        buffer[: len(data)] = data
        return len(data)

    return readinto_by_read


class SharedFile:
    """A seekable file object and where its archive starts: the file's position
    when it was handed over, as zipfile takes it."""

    def __init__(self, file: BinaryIO) -> None:
        self.file = file
        self.lock = _thread.allocate_lock()
        self.start = file.tell()
        self.end = file.seek(0, io.SEEK_END)
        file.seek(self.start)
        self._readinto = _readinto_of(file)

    def source(self) -> SeekableSource:
        return SeekableSource(self)


class SeekableSource:
    """One reader's view of a SharedFile."""

    def __init__(self, shared: SharedFile) -> None:
        self._shared = shared
        self._offset = shared.start

    def readinto(self, buffer: memoryview) -> int:
        shared = self._shared
        with shared.lock:
            shared.file.seek(self._offset)
            n = shared._readinto(buffer)
        if n:
            self._offset += n
        return n

    def skip(self, count: int) -> int:
        passed = max(0, min(count, self._shared.end - self._offset))
        self._offset += passed
        return passed

    def seek(self, offset: int) -> None:
        self._offset = self._shared.start + offset

    def size(self) -> int:
        return self._shared.end - self._shared.start


class StreamSource:
    """An unseekable file, read front to back once; what is skipped is read."""

    def __init__(self, file: BinaryIO) -> None:
        self.readinto = _readinto_of(file)
