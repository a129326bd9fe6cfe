"""LhaInfo: one member as its header describes it, and the form of member paths.

Every field has the name it has in the JSON listing and the C accessors
(``path``, ``raw_name``, ``kind``, ``link_target``, ``method``, ``size``,
``compressed_size``, ``crc16``, ``mtime``, ``header_level``, ``os``,
``dos_attributes``, ``unix_mode``, ``unix_uid``, ``unix_gid``, and what else
the header records: ``RECORDED_FIELDS``); where zipfile.ZipInfo has a name of
its own for a field, that name reads and writes the same value.
"""

from __future__ import annotations

import os
import time

from . import _lhx

__all__ = ["LhaInfo"]

# What a header records beyond names, sizes and time, None where it records
# nothing; the mac_ fields are known once the member's first bytes are read.
RECORDED_FIELDS = (
    "amiga_protection",
    "amiga_flags",
    "comment",
    "comment_text",
    "unix_user",
    "unix_group",
    "os9_attributes",
    "os9_flags",
    "os2_attributes",
    "os2_created",
    "os2_accessed",
    "windows_created",
    "windows_modified",
    "windows_accessed",
)
MAC_FIELDS = ("mac_type", "mac_creator", "mac_finder_flags", "mac_created", "mac_modified")
# The binding gives these as bytes that are text (UTF-8, or names kept as stored).
_TEXT_FIELDS = ("amiga_flags", "comment_text", "unix_user", "unix_group", "os9_flags")

# The library joins path components with backslashes, as the program prints
# them; Python hands them out joined with slashes, as zipfile and tarfile do.
# A backslash in a path the library gives is always a separator.
_LIBRARY_SEPARATOR = "\\"

_KINDS = {_lhx.FILE: "file", _lhx.DIRECTORY: "directory", _lhx.LINK: "link"}


def member_path(name: str) -> str:
    """A member path as Python gives it and looks it up: components joined
    with "/"; a backslash, as the lhx program writes them, counts as one."""
    return name.replace(_LIBRARY_SEPARATOR, "/")


def _text(raw: bytes) -> str:
    # The library hands out UTF-8 where the names decode, else the stored
    # bytes: those are kept as surrogate escapes, as os.fsdecode keeps them,
    # and go back to the same bytes when a file is made of them.
    return raw.decode("utf-8", "surrogateescape")


def _local_date_time(seconds: int | None) -> tuple[int, int, int, int, int, int]:
    if seconds is not None:
        try:
            return tuple(time.localtime(seconds)[:6])  # type: ignore[return-value]
        except (OverflowError, OSError, ValueError):
            pass
    return (1980, 1, 1, 0, 0, 0)


def _alias(field: str, doc: str) -> property:
    """Another name of a field, reading and writing it."""

    def get(self):  # type: ignore[no-untyped-def]
        return getattr(self, field)

    def set(self, value) -> None:  # type: ignore[no-untyped-def]
        setattr(self, field, value)

    return property(get, set, doc=doc)


class LhaInfo:
    """One member of an archive, as its header describes it.

    - ``path`` (zipfile's ``filename``): the member's path with components
      joined by ``/``, every ``:`` as ``_drv_``, a directory ending in ``/``,
      a link's path without its target. Names that could not be decoded keep
      their bytes as surrogate escapes.
    - ``raw_name`` (``orig_filename``): the name bytes as stored, before decoding.
    - ``kind``: ``"file"``, ``"directory"`` or ``"link"``.
    - ``size`` (``file_size``): the original size (a member wrapped in a
      MacBinary header reads as its data fork alone, which is shorter);
      ``compressed_size`` (``compress_size``): the size of the body in the
      archive (None when the header cannot give it).
    - ``method`` (``compress_type``): the method identifier, such as ``"-lh5-"``.
    - ``date_time``: the modification time as a 6-tuple in local time, as
      zipfile gives it; (1980, 1, 1, 0, 0, 0) when the header has none.
    - ``mtime``: the same time in seconds since the epoch, or None.
    - ``crc16`` (``CRC``): the CRC-16 of the original bytes as the header states it.
    - ``header_level``: 0 to 3; ``os``: the header's operating-system
      identifier (``"M"`` MS-DOS, ``"U"`` Unix, ...) or None;
      ``dos_attributes``, ``unix_mode``, ``unix_uid``, ``unix_gid``: None
      where the header has none (``uid`` and ``gid`` are their old names),
      ``dos_attributes`` also for an Amiga member (its byte holds protection
      bits) and ``unix_mode`` for an OS-9/68k member (OS-9 attributes);
      ``link_target``: a link's target, with ``/`` between its components,
      else None.
    - ``comment`` (as zipfile's): the member's comment (an Amiga file note)
      as the bytes stored, ``comment_text`` the same decoded as the names are
      (None where that decoding keeps the bytes); ``amiga_protection``: an
      Amiga member's protection bits, ``amiga_flags`` as ``"----rwed"``;
      ``unix_user``, ``unix_group``: owner names; ``os9_attributes``,
      ``os9_flags`` (``"--e-r-wr"``); ``os2_attributes``, ``os2_created``,
      ``os2_accessed`` (seconds since 1970 UTC); ``windows_created``,
      ``windows_modified``, ``windows_accessed`` (100-ns intervals since
      1601-01-01 UTC). Each None where the header records nothing.
    - ``mac_type``, ``mac_creator`` (four MacRoman characters),
      ``mac_finder_flags``, ``mac_created``, ``mac_modified`` (seconds since
      1904-01-01 on the Mac's clock): a MacBinary member's Finder facts, known
      once its first bytes are read (``open()`` and a read, ``read()``,
      ``extract()``, ``testlha()``); None before, and for other members.
    """

    __slots__ = (
        "path",
        "raw_name",
        "kind",
        "link_target",
        "method",
        "size",
        "compressed_size",
        "crc16",
        "mtime",
        "date_time",
        "header_level",
        "os",
        "dos_attributes",
        "unix_mode",
        "unix_uid",
        "unix_gid",
        *RECORDED_FIELDS,
        *MAC_FIELDS,
        "_uaem_path",
        "_index",
        "_archive",
    )

    filename = _alias("path", "zipfile's name of path.")
    orig_filename = _alias("raw_name", "zipfile's name of raw_name.")
    file_size = _alias("size", "zipfile's name of size.")
    compress_size = _alias("compressed_size", "zipfile's name of compressed_size.")
    compress_type = _alias("method", "zipfile's name of method.")
    CRC = _alias("crc16", "zipfile's name of crc16.")
    uid = _alias("unix_uid", "The old name of unix_uid.")
    gid = _alias("unix_gid", "The old name of unix_gid.")

    def __init__(self, filename: str = "NoName", date_time: tuple[int, int, int, int, int, int] = (1980, 1, 1, 0, 0, 0)) -> None:
        self.path = member_path(filename)
        self.raw_name = os.fsencode(filename)
        self.kind = "directory" if self.path.endswith("/") else "file"
        self.link_target: str | None = None
        self.method = "-lh0-"
        self.size = 0
        self.compressed_size: int | None = None
        self.crc16: int | None = None
        self.mtime: int | None = None
        self.date_time = date_time
        self.header_level = 0
        self.os: str | None = None
        self.dos_attributes: int | None = None
        self.unix_mode: int | None = None
        self.unix_uid: int | None = None
        self.unix_gid: int | None = None
        for field in RECORDED_FIELDS + MAC_FIELDS:
            setattr(self, field, None)
        self._uaem_path: str | None = None
        self._index = -1
        self._archive: object = None

    @classmethod
    def _from_fields(cls, fields: dict, index: int, archive: object) -> LhaInfo:
        """The info of the binding's entry dict, whose keys are the shared names."""
        info = cls.__new__(cls)
        info.path = member_path(_text(fields["path"]))
        info.raw_name = fields["raw_name"]
        info.kind = _KINDS[fields["kind"]]
        target = fields["link_target"]
        info.link_target = None if target is None else member_path(_text(target))
        info.method = fields["method"].decode("latin-1")
        info.size = fields["size"]
        info.compressed_size = fields["compressed_size"]
        info.crc16 = fields["crc16"]
        info.mtime = fields["mtime"]
        info.date_time = _local_date_time(info.mtime)
        info.header_level = fields["header_level"]
        info.os = None if fields["os"] is None else chr(fields["os"])
        info.dos_attributes = fields["dos_attributes"]
        info.unix_mode = fields["unix_mode"]
        info.unix_uid = fields["unix_uid"]
        info.unix_gid = fields["unix_gid"]
        for field in RECORDED_FIELDS:
            value = fields[field]
            setattr(info, field, _text(value) if field in _TEXT_FIELDS and value is not None else value)
        for field in MAC_FIELDS:
            setattr(info, field, None)
        uaem = fields["uaem_path"]
        info._uaem_path = None if uaem is None else uaem.decode("utf-8")
        info._index = index
        info._archive = archive
        return info

    def _learn_mac(self, reader) -> None:  # type: ignore[no-untyped-def]
        """The Finder facts the reader found, once the member's first bytes are read."""
        if self.mac_type is not None:
            return
        mac = reader.mac_info()
        if mac is None:
            return
        self.mac_type = mac["mac_type"].decode("mac_roman")
        self.mac_creator = mac["mac_creator"].decode("mac_roman")
        self.mac_finder_flags = mac["mac_finder_flags"]
        self.mac_created = mac["mac_created"]
        self.mac_modified = mac["mac_modified"]

    def is_dir(self) -> bool:
        """Whether the member is a directory."""
        return self.kind == "directory"

    def is_symlink(self) -> bool:
        """Whether the member is a symbolic link (see link_target)."""
        return self.kind == "link"

    def is_file(self) -> bool:
        """Whether the member is a file, the only kind with bytes."""
        return self.kind == "file"

    def __repr__(self) -> str:
        fields = [f"filename={self.path!r}", f"compress_type={self.method!r}"]
        if self.is_dir():
            fields.append("directory")
        elif self.is_symlink():
            fields.append(f"link_target={self.link_target!r}")
        else:
            fields += [f"file_size={self.size}", f"compress_size={self.compressed_size}"]
        return f"<LhaInfo {' '.join(fields)}>"
