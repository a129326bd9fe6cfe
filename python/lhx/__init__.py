"""Reading LHA (.lzh) archives, with the interface of the standard library's
zipfile.

    import lhx

    with lhx.LhaFile("a.lzh") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, info.compress_type)
        data = archive.read("docs/readme.txt")
        archive.extractall("out")

Member paths have their components joined with "/", as zipfile's have; a
lookup by name takes "\\" as well, as the lhx program prints them.
Every method the lhx program decodes is decoded here too (-lh0-, -lh1-,
-lh4- to -lh7-, -lhx-, -lz4-, -lz5-, -lzs-, PMarc's -pm0- to -pm2-), from
headers of levels 0 to 3, and self-extracting archives are found inside their
programs. Each member's length and CRC-16 are checked as its last byte is
read. The decoding runs in the lhx library without the GIL, in constant memory.
"""

from ._errors import BadLhaFile, ErrorCode
from ._info import LhaInfo
from ._lhafile import LhaFile, is_lhafile
from ._member import LhaExtFile
from ._lhx import version_string as _library_version

__all__ = ["BadLhaFile", "ErrorCode", "LhaExtFile", "LhaFile", "LhaInfo", "is_lhafile", "LIBRARY_VERSION"]

#: The version of the lhx library compiled into this module.
LIBRARY_VERSION: str = _library_version()
__version__: str = LIBRARY_VERSION
