"""The package's build backend, standard library only, so that
`pip install ./python` needs nothing from a package index: the wheel
(PEP 517, PEP 427), the source archive (PEP 517) and the editable wheel
(PEP 660) of the pure-Python package nailpipe.

The version is nailpipe/_version.py's. nailpipe/_limits.py is written from
the public headers (../segrun/segrun.h, ../fitpick/fitpick.h) by
header_limits.py; a source archive carries the file made when it was
packed, as it carries no headers."""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

import header_limits

NAME = "nailpipe"
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(HERE, NAME)
HEADERS = [os.path.join(HERE, "..", "segrun", "segrun.h"), os.path.join(HERE, "..", "fitpick", "fitpick.h")]
# Written per build or install, never packed from the source folder.
GENERATED = ("_limits.py", "_location.py")


def _version():
    with open(os.path.join(PACKAGE, "_version.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"$', f.read(), re.M)
    if not match:
        raise RuntimeError(f"{PACKAGE}/_version.py holds no __version__ line")
    return match.group(1)


def _metadata():
    return f"""Metadata-Version: 2.1
Name: {NAME}
Version: {_version()}
Summary: libsegrun and libfitpick from Python with NumPy, without copies
Requires-Python: >=3.9
Requires-Dist: numpy
"""


def _limits():
    """_limits.py's text: from the headers, or the archive's own copy."""
    if all(os.path.isfile(h) for h in HEADERS):
        return header_limits.limits_module(HEADERS)
    packed = os.path.join(PACKAGE, "_limits.py")
    if os.path.isfile(os.path.join(HERE, "PKG-INFO")) and os.path.isfile(packed):
        with open(packed, encoding="utf-8") as f:
            return f.read()
    raise RuntimeError(f"neither the public headers ({', '.join(HEADERS)}) nor a source archive's "
                       "nailpipe/_limits.py are there to take the limits from")


def _sources():
    """(name, bytes) of the package's own modules, sorted."""
    found = []
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py") and name not in GENERATED:
            with open(os.path.join(PACKAGE, name), "rb") as f:
                found.append((name, f.read()))
    return found


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _write_wheel(wheel_directory, files):
    """A py3-none-any wheel of files ((path, bytes)) and its dist-info."""
    version = _version()
    info = f"{NAME}-{version}.dist-info"
    wheel = f"Wheel-Version: 1.0\nGenerator: {NAME}_backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    files = list(files) + [(f"{info}/METADATA", _metadata().encode()), (f"{info}/WHEEL", wheel.encode())]
    record = "".join(f"{path},{_digest(data)},{len(data)}\n" for path, data in files) + f"{info}/RECORD,,\n"
    wheel_name = f"{NAME}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files:
            archive.writestr(path, data)
        archive.writestr(f"{info}/RECORD", record)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = [(f"{NAME}/{name}", data) for name, data in _sources()]
    files.append((f"{NAME}/_limits.py", _limits().encode()))
    return _write_wheel(wheel_directory, files)


def build_sdist(sdist_directory, config_settings=None):
    """nailpipe-VERSION.tar.gz: pyproject.toml, the backend, the package
    with its _limits.py, and PKG-INFO."""
    root = f"{NAME}-{_version()}"
    files = []
    for name in ("pyproject.toml",):
        with open(os.path.join(HERE, name), "rb") as f:
            files.append((name, f.read()))
    for name in sorted(os.listdir(os.path.join(HERE, "backend"))):
        if name.endswith(".py"):
            with open(os.path.join(HERE, "backend", name), "rb") as f:
                files.append((f"backend/{name}", f.read()))
    files += [(f"{NAME}/{name}", data) for name, data in _sources()]
    files += [(f"{NAME}/_limits.py", _limits().encode()), ("PKG-INFO", _metadata().encode())]
    archive_name = f"{root}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive_name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path, data in files:
            entry = tarfile.TarInfo(f"{root}/{path}")
            entry.size, entry.mode = len(data), 0o644
            archive.addfile(entry, io.BytesIO(data))
    return archive_name


EDITABLE_FINDER = '''"""Written by nailpipe's build backend for an editable install: nailpipe
is imported from its source folder, and nailpipe._limits is made from the
public headers as the package is imported, so that changes to either take
effect without reinstalling."""
import importlib.abc
import importlib.util
import sys

PACKAGE = {package!r}
GENERATOR = {generator!r}
HEADERS = {headers!r}


class _Limits(importlib.abc.Loader):
    def create_module(self, found):
        return None

    def exec_module(self, module):
        source = importlib.util.spec_from_file_location("_nailpipe_header_limits", GENERATOR)
        generator = importlib.util.module_from_spec(source)
        source.loader.exec_module(generator)
        exec(generator.limits_module(HEADERS), module.__dict__)


class _Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name == "nailpipe":
            return importlib.util.spec_from_file_location(
                name, PACKAGE + "/__init__.py", submodule_search_locations=[PACKAGE])
        if name == "nailpipe._limits":
            return importlib.util.spec_from_loader(name, _Limits())
        return None


def install():
    if not any(type(f).__name__ == "_Finder" and f.__module__ == __name__ for f in sys.meta_path):
        sys.meta_path.append(_Finder())
'''


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose .pth hook imports nailpipe from this source folder
    (and nothing else of it: no folder joins sys.path)."""
    for header in HEADERS:
        if not os.path.isfile(header):
            raise RuntimeError(f"an editable install needs the source tree's headers; {header} is missing")
    finder = EDITABLE_FINDER.format(package=PACKAGE, generator=os.path.abspath(header_limits.__file__),
                                    headers=[os.path.normpath(h) for h in HEADERS])
    module = f"__editable___{NAME}_finder"
    return _write_wheel(wheel_directory, [
        (f"{module}.py", finder.encode()),
        (f"__editable__.{NAME}.pth", f"import {module}; {module}.install()\n".encode()),
    ])
