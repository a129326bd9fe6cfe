"""Builds lhx._lhx: the pybind11 module over the lhx library's C API, compiled
together with the library's C++ sources.

Those sources live outside this directory (../lib, ../include). Built from the
repository, this script copies the library (../lib as a whole: everything in
it is the library and nothing else) and the public header into csrc/, which
MANIFEST.in puts into the sdist; a build from the sdist finds them there.
csrc/ is a generated copy, never committed.
"""

from __future__ import annotations

import filecmp
import re
import shutil
import sys
from pathlib import Path

from setuptools import setup

try:
    from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
except ImportError:
    sys.exit(
        "setup.py: pybind11 is missing, a build dependency of lhx._lhx: install it"
        " (Debian: python3-pybind11 and pybind11-dev; elsewhere: pip install pybind11)"
    )

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
COPY = HERE / "csrc"
SOURCE_LIST = COPY / "SOURCES.txt"


def copy_library() -> None:
    """Refreshes csrc/ from the repository, when there is one around us."""
    if not all((REPOSITORY / p).is_file() for p in ("LICENSE", "include/lhx.h", "lib/api/lhx.cpp")):
        return
    library = REPOSITORY / "lib"
    sources = sorted(str(p.relative_to(REPOSITORY)) for p in library.rglob("*.cpp"))
    headers = sorted(str(p.relative_to(REPOSITORY)) for p in library.rglob("*.h"))
    wanted = set(sources) | set(headers) | {"include/lhx.h", "LICENSE"}
    for name in wanted:
        source, copy = REPOSITORY / name, COPY / name
        if not copy.exists() or not filecmp.cmp(source, copy, shallow=False):
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, copy)
    for stale in COPY.rglob("*"):
        if stale.is_file() and stale != SOURCE_LIST and str(stale.relative_to(COPY)) not in wanted:
            stale.unlink()
    listing = "".join(f"{name}\n" for name in sources)
    if not SOURCE_LIST.exists() or SOURCE_LIST.read_text(encoding="utf-8") != listing:
        SOURCE_LIST.write_text(listing, encoding="utf-8")


copy_library()
if not SOURCE_LIST.is_file():
    sys.exit("setup.py: the lhx library's sources are missing: build from the repository or from its sdist")

library_sources = [f"csrc/{name}" for name in SOURCE_LIST.read_text(encoding="utf-8").split()]
version = re.search(r'#define LHX_VERSION_STRING "([^"]+)"', (COPY / "include/lhx.h").read_text(encoding="utf-8"))
assert version is not None

# A compiler per core (0: as many as the machine has), or LHX_BUILD_JOBS of
# them where memory is short; ./dev.sh python sets it from the memory at hand.
ParallelCompile("LHX_BUILD_JOBS", default=0, max=0).install()

msvc = sys.platform == "win32" and "GCC" not in sys.version
extension = Pybind11Extension(
    "lhx._lhx",
    ["src/_lhx.cpp", *library_sources],
    include_dirs=["csrc/include", "csrc/lib"],
    define_macros=[("LHX_STATIC", None)],
    cxx_std=20,
    # The library's release flags, as CMake's release build has them: the
    # interpreter's own flags add debugging information, -fwrapv and the
    # stack protector, which cost the -lh5- decoder about a tenth of its speed.
    extra_compile_args=[] if msvc else ["-O3", "-g0", "-fno-wrapv", "-fno-stack-protector"],
    # setuptools rebuilds when one of these is newer than the module: the
    # headers, and this file with its flags.
    depends=sorted(str(p.relative_to(HERE)) for p in COPY.rglob("*.h")) + ["setup.py"],
)

setup(version=version.group(1), ext_modules=[extension])
