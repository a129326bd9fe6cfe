"""The exceptions of lhx, and the library's failure codes."""

from __future__ import annotations

__all__ = ["BadLhaFile", "ErrorCode"]


class ErrorCode:
    """What failed, as the library tells it (``lhx_error_code``): the values
    of BadLhaFile.code. Plain integers, as zipfile's constants are, which
    keeps enum out of the import of lhx."""

    OK = 0
    OPEN = 1  #: the archive could not be opened
    NOT_FOUND = 2  #: an executable program without an archive attached
    IO = 3  #: the input could not be read
    FORMAT = 4  #: the archive is damaged: a header or a member's data
    UNSUPPORTED = 5  #: the member's method is not decoded
    CHECK = 6  #: the member's length or CRC-16 differs from its header
    USAGE = 7  #: a call out of order, or a bad argument
    MEMORY = 8  #: out of memory


class BadLhaFile(Exception):
    """The archive cannot be read: a damaged header or member, a method that
    is not decoded, or a member whose length or CRC-16 differs from its
    header.

    ``str(error)`` is the one-line message the lhx program prints after
    ``lhx: ``; :attr:`code` tells which kind of failure it is.
    """

    code: int

    def __init__(self, message: str, code: int = ErrorCode.FORMAT) -> None:
        super().__init__(message)
        self.code = code

    def __reduce__(self):  # keeps the code through pickling (multiprocessing)
        return (type(self), (str(self), self.code))


# Names the library writes may hold raw archive bytes; it shows control bytes
# as \xNN already, and anything else that is no UTF-8 stays visible the same way.
def _library_error(code: int, message: bytes | str) -> BaseException:
    if isinstance(message, bytes):
        message = message.decode("utf-8", "backslashreplace")
    if code == ErrorCode.MEMORY:
        return MemoryError(message)
    return BadLhaFile(message, code)
