"""Reading and writing LHA (.lzh) archives, with the interface of the
standard library's zipfile.

    import lhx

    with lhx.LhaFile("a.lzh") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, info.compress_type)
        data = archive.read("docs/readme.txt")
        archive.extractall("out")

    with lhx.LhaFile("b.lzh", "w") as archive:
        archive.write("notes.txt")
        archive.writestr("docs/hello.txt", b"hello")
        with archive.open("log.txt", "w") as member:
            member.write(b"as it comes")

Member paths have their components joined with "/", as zipfile's have; a
lookup by name takes "\\" as well, as the lhx program prints them.
Every method the lhx program decodes is decoded here too (-lh0-, -lh1-,
-lh4- to -lh7-, -lhx-, -lz4-, -lz5-, -lzs-, PMarc's -pm0- to -pm2-), from
headers of levels 0 to 3, and self-extracting archives are found inside their
programs. Each member's length and CRC-16 are checked as its last byte is
read. The decoding runs in the lhx library without the GIL, in constant memory.
Archives are written with -lh5- (or -lh6-, -lh7-, -lh0-) at header level 2
(or 0, 1), a member stored when compressing would not make it smaller; the
compressing runs without the GIL too.
"""

from ._errors import BadLhaFile, ErrorCode
from ._info import LhaInfo
from ._lhafile import LhaFile, is_lhafile
from ._member import LhaExtFile
from ._writing import LhaWriteFile
from ._lhx import version_string as _library_version

__all__ = [
    "BadLhaFile",
    "ErrorCode",
    "LhaExtFile",
    "LhaFile",
    "LhaInfo",
    "LhaWriteFile",
    "is_lhafile",
    "LIBRARY_VERSION",
]

#: The version of the lhx library compiled into this module.
LIBRARY_VERSION: str = _library_version()
__version__: str = LIBRARY_VERSION
