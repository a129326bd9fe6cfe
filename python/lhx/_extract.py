"""Writing members below a target directory, under the lhx program's path rules.

A member path is split at slashes (and backslashes); empty and "." components
fall away, so an absolute path lands inside the target, and a ".." component
keeps the member out entirely. A file whose path names a directory (ending in
a separator or ".", or naming the target itself) is refused, as the lhx
program refuses it. tests/data/safe-paths.tsv holds these rules as cases,
which the program's tests and this module's check alike. Nothing is written through a symbolic link:
on POSIX systems every level is opened relative to its parent's descriptor
with O_NOFOLLOW, so a link planted anywhere below the target (or the target
itself being one) stops the extraction with an error naming it, free of races.
Windows has no such calls: each existing component is examined before it is
used, every reparse point counting as a link, components that name a
device or that Windows trims to "." or ".." are refused or skipped, and the
characters Windows refuses in a name are written as private-use images.
"""

from __future__ import annotations

import errno
import os
import stat
import sys

WINDOWS = sys.platform == "win32"

# Relative opening with O_NOFOLLOW: Linux, the BSDs, macOS.
_AT_CALLS = (
    not WINDOWS
    and os.open in os.supports_dir_fd
    and os.mkdir in os.supports_dir_fd
    and os.unlink in os.supports_dir_fd
    and os.stat in os.supports_dir_fd
    and hasattr(os, "O_NOFOLLOW")
    and hasattr(os, "O_DIRECTORY")
)

_CLOEXEC = getattr(os, "O_CLOEXEC", 0)
_BINARY = getattr(os, "O_BINARY", 0)
# Where extract() keeps Amiga protection bits and comments, as lhx's --amiga-meta.
AMIGA_META = ("none", "uaem", "xattr")
_PIECE = 1 << 17  # the size of the library's input buffer: one write per piece

# Windows takes the base name (before the first dot, trailing dots and spaces
# dropped) of these, in any case, as a device; COM and LPT with a digit or a
# superscript digit, also as the escaped raw bytes 0xB9, 0xB2 and 0xB3.
_DEVICES = frozenset({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
_DEVICE_DIGITS = frozenset("0123456789\u00b9\u00b2\u00b3\udcb9\udcb2\udcb3")


def is_device_name(component: str) -> bool:
    """Whether Windows would hand a file of this name to a device."""
    base = component.rstrip(". ")
    base = base.split(".", 1)[0].rstrip(" ")
    if base.upper() in _DEVICES and base.isascii():
        return True
    return (
        len(base) == 4
        and base[:3].isascii()
        and base[:3].upper() in ("COM", "LPT")
        and base[3] in _DEVICE_DIGITS
    )


def trims_to_dot_or_dot_dot(component: str) -> bool:
    """A component of dots and spaces that begins with a dot, other than ".":
    Windows trims it to "." or ".."."""
    return component.startswith(".") and component != "." and not component.strip(". ")


# Characters Windows refuses in a file name, and a last dot or space, which it
# drops: each is written as its image in the private-use area (U+F000 plus the
# character), as the lhx program writes it, so that the name stays whole.
_WINDOWS_FORBIDDEN = frozenset(chr(c) for c in range(0x01, 0x20)) | frozenset('"*<>?|')


def windows_component(component: str) -> str:
    """One component as Windows can create it; "", "." and ".." stay as they are."""
    if component in ("", ".", ".."):
        return component
    mapped = "".join(chr(0xF000 + ord(c)) if c in _WINDOWS_FORBIDDEN else c for c in component)
    if mapped[-1] in ". ":
        mapped = mapped[:-1] + chr(0xF000 + ord(mapped[-1]))
    return mapped


def components(path: str, *, windows: bool = WINDOWS) -> list[str] | None:
    """The components of a member path below the target, or None when the
    path has a ".." component (or, on Windows, one that reads as "..")."""
    parts = []
    for part in path.replace("/", "\\").split("\\"):
        if part == ".." or (windows and trims_to_dot_or_dot_dot(part)):
            return None
        if part not in ("", "."):
            parts.append(part)
    return parts


def placement(path: str, *, directory: bool, root: str = "", windows: bool = WINDOWS) -> list[str] | None:
    """Where a member of this path goes: its components below the target, or
    None when it is skipped (a ".." component). Raises OSError when it is
    refused: a file whose path names a directory, or on Windows a component
    that names a device. On Windows the components are those it can create
    (windows_component). root is the target as messages show it."""
    parts = components(path, windows=windows)
    if parts is None:
        return None
    if not directory and path.replace("\\", "/").rsplit("/", 1)[-1] in ("", "."):
        raise IsADirectoryError(errno.EISDIR, "create file: Is a directory", os.path.join(root, *parts))
    if windows:
        for depth, part in enumerate(parts, 1):
            if is_device_name(part):
                operation = "create file" if depth == len(parts) and not directory else "create directory"
                raise OSError(errno.EINVAL, f"{operation}: reserved device name on Windows", os.path.join(root, *parts[:depth]))
        # The rules above read the member's own name; the file system gets this.
        return [windows_component(part) for part in parts]
    return parts


def _link_error(operation: str, path: str) -> OSError:
    return OSError(errno.ELOOP, f"{operation}: is a symbolic link", path)


def _encoded(component: str) -> str | bytes:
    # Names that came as raw bytes are carried as surrogate escapes: give the
    # file system those bytes, whatever the locale's encoding.
    return component if WINDOWS else component.encode("utf-8", "surrogateescape")


class Target:
    """The target directory of one extract() or extractall() call."""

    def __init__(self, path: str | os.PathLike[str] | None, amiga_meta: str = "none") -> None:
        if amiga_meta not in AMIGA_META:
            raise ValueError(f"amiga_meta must be one of {', '.join(AMIGA_META)}, not {amiga_meta!r}")
        if amiga_meta == "xattr" and not hasattr(os, "setxattr"):
            raise ValueError("amiga_meta='xattr' needs extended attributes, which this system does not have")
        self._amiga_meta = amiga_meta
        root = os.getcwd() if path is None else os.fspath(path)
        if isinstance(root, bytes):
            root = os.fsdecode(root)
        # A trailing separator would make the kernel follow a link at the root.
        stripped = root.rstrip("/\\" if WINDOWS else "/")
        self.root = stripped or root
        self._root_fd: int | None = None

    def close(self) -> None:
        if self._root_fd is not None and self._root_fd >= 0:
            os.close(self._root_fd)
        self._root_fd = None

    def __enter__(self) -> Target:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def display(self, parts: list[str]) -> str:
        return os.path.join(self.root, *parts)

    def write(self, info, reader) -> str | None:
        """Makes what the member stands for; the path made, or None when the
        member is skipped (a link, a path that leaves the target); the
        OSError of placement() when it is refused."""
        if info.is_symlink():
            return None
        parts = placement(info.filename, directory=info.is_dir(), root=self.root)
        if not parts:  # skipped, or a directory that is the target itself
            return None
        if self._amiga_meta == "uaem" and info._uaem_path is not None:
            # The emulator's names: no separator, dot-only or device name is left in them.
            parts = [part for part in info._uaem_path.split("/") if part] or parts
        if info.is_dir():
            self._close_dir(self._enter(parts))
        else:
            self._write_file(parts, info, reader)
        if self._amiga_meta != "none":
            self._keep_amiga_meta(parts, info, reader)
        return self.display(parts)

    # ---- POSIX: every level relative to its parent, never followed. ----

    def _root(self) -> int:
        if self._root_fd is None:
            parent = os.path.dirname(self.root)
            if parent:
                os.makedirs(parent, exist_ok=True)  # above the target: the user's, links and all
            try:
                os.mkdir(self.root)
            except FileExistsError:
                pass
            self._root_fd = self._open_dir(None, self.root, [])
        return self._root_fd

    def _open_dir(self, parent: int | None, name: str | bytes, shown: list[str]) -> int:
        flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | _CLOEXEC
        try:
            return os.open(name, flags, dir_fd=parent)
        except OSError as error:
            if self._is_link(parent, name):
                raise _link_error("create directory", self.display(shown)) from None
            if error.filename is not None or parent is None:
                raise
            raise OSError(error.errno, f"create directory: {error.strerror}", self.display(shown)) from None

    @staticmethod
    def _is_link(parent: int | None, name: str | bytes) -> bool:
        try:
            return stat.S_ISLNK(os.stat(name, dir_fd=parent, follow_symlinks=False).st_mode)
        except OSError:
            return False

    def _enter(self, parts: list[str]) -> int:
        """The directory of parts below the root, made where missing, opened."""
        if not _AT_CALLS:
            return self._enter_by_path(parts)  # type: ignore[return-value]
        fd = os.dup(self._root())
        try:
            for depth, part in enumerate(parts, 1):
                name = _encoded(part)
                try:
                    os.mkdir(name, 0o777, dir_fd=fd)
                except FileExistsError:
                    pass
                except OSError as error:
                    raise OSError(error.errno, f"create directory: {error.strerror}", self.display(parts[:depth])) from None
                child = self._open_dir(fd, name, parts[:depth])
                os.close(fd)
                fd = child
        except BaseException:
            os.close(fd)
            raise
        return fd

    def _close_dir(self, fd: int | None) -> None:
        if isinstance(fd, int):
            os.close(fd)

    def _write_file(self, parts: list[str], info, reader) -> None:
        _copy_member(self._create_file(parts), info, reader, self.display(parts))

    def _create_file(self, parts: list[str]) -> int:
        """A new file at parts, open for writing; what was there is replaced."""
        shown = self.display(parts)
        if not _AT_CALLS:
            return self._create_file_by_path(parts)
        directory = self._enter(parts[:-1])
        try:
            name = _encoded(parts[-1])
            existing = self._existing(directory, name, shown, "create file")
            if existing is not None:
                if stat.S_ISDIR(existing.st_mode):
                    raise IsADirectoryError(errno.EISDIR, "create file: Is a directory", shown)
                # Replaced, not rewritten: a hard link to a file elsewhere
                # keeps its bytes.
                os.unlink(name, dir_fd=directory)
            flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | _CLOEXEC
            try:
                fd = os.open(name, flags, 0o666, dir_fd=directory)
            except OSError as error:
                if self._is_link(directory, name):
                    raise _link_error("create file", shown) from None
                raise OSError(error.errno, f"create file: {error.strerror}", shown) from None
        finally:
            os.close(directory)
        return fd

    @staticmethod
    def _existing(directory: int, name: str | bytes, shown: str, operation: str) -> os.stat_result | None:
        """What is at name in directory, never followed: a link there is refused."""
        try:
            existing = os.stat(name, dir_fd=directory, follow_symlinks=False)
        except FileNotFoundError:
            return None
        if stat.S_ISLNK(existing.st_mode):
            raise _link_error(operation, shown)
        return existing

    def _remove_file(self, parts: list[str]) -> None:
        """Removes the file at parts when there is one; a link there is refused."""
        shown = self.display(parts)
        if not _AT_CALLS:
            existing = self._check_not_link(shown, "delete file")
            if existing is not None and not stat.S_ISDIR(existing.st_mode):
                os.unlink(shown)
            return
        directory = self._enter(parts[:-1])
        try:
            name = _encoded(parts[-1])
            existing = self._existing(directory, name, shown, "delete file")
            if existing is not None and not stat.S_ISDIR(existing.st_mode):
                os.unlink(name, dir_fd=directory)
        finally:
            os.close(directory)

    # ---- Windows: each component examined before it is used. ----

    def _check_not_link(self, path: str, operation: str) -> os.stat_result | None:
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            return None
        reparse = getattr(info, "st_file_attributes", 0) & getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0x400)
        if stat.S_ISLNK(info.st_mode) or reparse:
            raise _link_error(operation, path)
        return info

    def _enter_by_path(self, parts: list[str]) -> None:
        if self._root_fd is None:
            parent = os.path.dirname(self.root)
            if parent:
                os.makedirs(parent, exist_ok=True)
            self._root_fd = -1  # the root is made and examined once
            if self._check_not_link(self.root, "create directory") is None:
                os.mkdir(self.root)
        for depth in range(1, len(parts) + 1):
            path = self.display(parts[:depth])
            if self._check_not_link(path, "create directory") is None:
                try:
                    os.mkdir(path)
                except FileExistsError:
                    pass
        return None

    def _create_file_by_path(self, parts: list[str]) -> int:
        self._enter_by_path(parts[:-1])
        path = self.display(parts)
        existing = self._check_not_link(path, "create file")
        if existing is not None:
            if stat.S_ISDIR(existing.st_mode):
                raise IsADirectoryError(errno.EISDIR, "create file: Is a directory", path)
            os.unlink(path)
        return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _BINARY, 0o666)

    # ---- Amiga metadata for emulators ----

    def _keep_amiga_meta(self, parts: list[str], info, reader) -> None:
        """The member's sidecar NAME.uaem, or its extended attributes, as lhx's --amiga-meta keeps them."""
        if self._amiga_meta == "uaem":
            sidecar = parts[:-1] + [parts[-1] + ".uaem"]
            try:
                written = int(os.stat(self.display(parts), follow_symlinks=False).st_mtime)
            except OSError:
                written = 0
            line = reader.uaem_line(written)
            if line is None:
                self._remove_file(sidecar)
                return
            fd = self._create_file(sidecar)
            with open(fd, "wb", buffering=0, closefd=True) as out:
                out.write(line)
        elif self._amiga_meta == "xattr":
            flags = info.amiga_flags[:4] if info.amiga_protection is not None and info.amiga_protection & 0xF0 else None
            comment = info.comment_text if info.comment_text is not None else info.comment
            if isinstance(comment, bytes):
                comment = comment.decode("latin-1")
            path = self.display(parts)
            for name, value in (("amiga_protection", flags), ("amiga_comment", comment), ("xdg.comment", comment)):
                try:
                    if value is not None:
                        os.setxattr(path, "user." + name, value.encode("utf-8"), follow_symlinks=False)
                    else:
                        os.removexattr(path, "user." + name, follow_symlinks=False)
                except OSError as error:
                    if value is None and error.errno == errno.ENODATA:
                        continue
                    raise OSError(error.errno, f"set extended attributes: {error.strerror}", path) from None


def _copy_member(fd: int, info, reader, shown: str) -> None:
    """The member's bytes into fd in pieces of constant size, then its time."""
    with open(fd, "wb", buffering=0, closefd=True) as out:
        piece = memoryview(bytearray(_PIECE))
        while True:
            n = reader.readinto(piece)  # 0 only once the member check passed
            if n == 0:
                break
            info._learn_mac(reader)
            written = 0
            while written < n:
                try:
                    written += out.write(piece[written:n])
                except OSError as error:
                    raise OSError(error.errno, f"write: {error.strerror}", shown) from None
        if info.mtime is not None:
            try:
                # Access and modification time, as the lhx program sets them.
                os.utime(out.fileno() if os.utime in os.supports_fd else shown, (info.mtime, info.mtime))
            except (OSError, OverflowError, ValueError):
                pass  # a time the platform cannot set leaves the file as it is
