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


# The codes' names, as the JSON listing and the C API's error names spell them.
_CODE_NAMES = {
    ErrorCode.OK: "ok",
    ErrorCode.OPEN: "open",
    ErrorCode.NOT_FOUND: "not_found",
    ErrorCode.IO: "io",
    ErrorCode.FORMAT: "format",
    ErrorCode.UNSUPPORTED: "unsupported",
    ErrorCode.CHECK: "check",
    ErrorCode.USAGE: "usage",
    ErrorCode.MEMORY: "memory",
}


class BadLhaFile(Exception):
    """The archive cannot be read: a damaged header or member, a method that
    is not decoded, or a member whose length or CRC-16 differs from its
    header.

    ``str(error)`` is the one-line message the lhx program prints after
    ``lhx: ``; :attr:`code` tells which kind of failure it is (an ErrorCode),
    :attr:`code_name` the same as a word (``"format"``, ``"check"``, ...).
    """

    code: int
    code_name: str

    def __init__(self, message: str, code: int = ErrorCode.FORMAT, code_name: str | None = None) -> None:
        super().__init__(message)
        self.code = code
        self.code_name = code_name if code_name is not None else _CODE_NAMES.get(code, str(code))

    def __reduce__(self):  # keeps the code through pickling (multiprocessing)
        return (type(self), (str(self), self.code, self.code_name))


# Names the library writes may hold raw archive bytes; it shows control bytes
# as \xNN already, and anything else that is no UTF-8 stays visible the same way.
#
# code_name is the library's own name of the code once the binding passes it
# (from the C API); until then _CODE_NAMES gives it.
def _library_error(code: int, message: bytes | str, code_name: str | None = None) -> BaseException:
    if isinstance(message, bytes):
        message = message.decode("utf-8", "backslashreplace")
    if code == ErrorCode.MEMORY:
        return MemoryError(message)
    return BadLhaFile(message, code, code_name)


# A writer's failure to open, read or write a file is the system's, as
# zipfile's would be: OSError with the library's message; the rest as readers
# raise them (a refused path: BadLhaFile with ErrorCode.USAGE).
def _writer_error(code: int, message: bytes | str) -> BaseException:
    if code in (ErrorCode.OPEN, ErrorCode.IO):
        if isinstance(message, bytes):
            message = message.decode("utf-8", "backslashreplace")
        return OSError(message)
    return _library_error(code, message)
