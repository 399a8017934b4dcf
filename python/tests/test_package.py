"""The package against the project: its ctypes prototypes against the
public headers' declarations, its constants against the headers' macros,
its one version against the project's, and its build backend (wheel,
source archive, editable install)."""
import ctypes
import importlib.util
import os
import re
import subprocess
import sys
import tarfile
import zipfile

import pytest

import nailpipe
from nailpipe import _library, _limits
from conftest import EMULATOR

SOURCE = os.environ.get("NAILPIPE_TEST_SOURCE", "")
HEADERS = {"segrun": "segrun/segrun.h", "fitpick": "fitpick/fitpick.h"}
PYTHON = os.path.join(SOURCE, "python")


def source(path):
    if not SOURCE:
        pytest.skip("NAILPIPE_TEST_SOURCE (the source tree) is not set")
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)


# How the package passes each C type: pointers as addresses, the handle's
# address as a pointer to one.
C_TYPES = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "float": ctypes.c_float, "void": None}


def passed_as(declaration):
    """The ctypes type of one parameter (or return) declaration."""
    text = declaration.replace("const ", "").strip()
    stars = text.count("*")
    base = text.replace("*", " ").split()[0]
    if stars == 2:
        return ctypes.POINTER(ctypes.c_void_p)
    return ctypes.c_void_p if stars == 1 else C_TYPES[base]


def declarations(header):
    """{name: (restype, argtypes)} of every export the header declares."""
    found = {}
    for ret, name, params in re.findall(r"\b[A-Z]+_API\s+([\w\s*]+?)\s*\b(nail_\w+)\s*\(([^)]*)\)\s*;",
                                        source(header)):
        types = [re.sub(r"\b\w+\s*$", "", p) for p in params.split(",") if p.strip() not in ("", "void")]
        found[name] = (passed_as(ret), tuple(passed_as(t) for t in types))
    return found


@pytest.mark.parametrize("library", sorted(HEADERS))
def test_prototypes_are_the_headers_declarations(library):
    declared = declarations(HEADERS[library])
    assert len(declared) == {"segrun": 6, "fitpick": 3}[library]
    assert _library._PROTOTYPES[library] == declared


def test_constants_are_the_headers_macros():
    macros = {}
    for header in HEADERS.values():
        macros.update(re.findall(r"^#define (NAIL_\w+) (\d+)", source(header), re.M))
    generated = {k: v for k, v in vars(_limits).items() if k.startswith("NAIL_")}
    assert generated == {k: int(v) for k, v in macros.items()}
    assert (nailpipe.GROUP_COUNT, nailpipe.SELECTION_BYTES) == (int(macros["NAIL_GROUP_COUNT"]),
                                                                int(macros["NAIL_SELECTION_BYTES"]))
    assert (nailpipe.POINT_NOT_JUDGED, nailpipe.POINT_FITS, nailpipe.POINT_DOES_NOT_FIT) == tuple(
        int(macros[f"NAIL_POINT_{name}"]) for name in ("NOT_JUDGED", "FITS", "DOES_NOT_FIT"))


def generator():
    source = importlib.util.spec_from_file_location("header_limits", os.path.join(PYTHON, "backend", "header_limits.py"))
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module


@pytest.mark.parametrize("text,result", [
    ("#define NAIL_A 4096u\n#define NAIL_B (NAIL_A * NAIL_A)\n", {"NAIL_A": 4096, "NAIL_B": 16777216}),
    ("#define NAIL_A (16u << 20) /* 16 MiB */\n#define NAIL_B 0x1F\n# define NAIL_C 010\n",
     {"NAIL_A": 16 << 20, "NAIL_B": 31, "NAIL_C": 8}),
    ("#define NAIL_A \\\n  1024\n#define NAIL_MAX(a, b) ((a) > (b) ? (a) : (b))\n#define OTHER 3\n",
     {"NAIL_A": 1024}),
    ("#define NAIL_A \"1.0\"\n", "is not an integer"),
    ("#define NAIL_A 1.5f\n", "is not an integer"),
    ("#define NAIL_A\n", "is not an integer"),
    ("#define NAIL_A NAIL_B\n", "is not an integer"),
    ("#define NAIL_A 4096\n#define NAIL_A 4096u\n", {"NAIL_A": 4096}),
    ("#define NAIL_A 1\n#define NAIL_A 2\n", "defined as 1 and as 2"),
])
def test_limits_generator(tmp_path, text, result):
    if not SOURCE:
        pytest.skip("NAILPIPE_TEST_SOURCE (the source tree) is not set")
    header = tmp_path / "limits.h"
    header.write_text(text)
    if isinstance(result, dict):
        assert generator().header_macros([str(header)]) == result
    else:
        with pytest.raises(ValueError, match=result):
            generator().header_macros([str(header)])


def project_version():
    return re.search(r"^project\(\w+ VERSION (\d+\.\d+\.\d+)", source("CMakeLists.txt"), re.M).group(1)


def backend(code, cwd):
    """Runs code with the build backend of the package folder cwd imported."""
    return subprocess.run([*EMULATOR, sys.executable, "-c", "import sys; sys.path.insert(0, 'backend'); "
                           "import nailpipe_backend as b; " + code], cwd=cwd, capture_output=True, text=True)


def test_one_version_and_the_built_archives(tmp_path):
    version = project_version()
    assert nailpipe.__version__ == version
    for name in ("segrun/segrun.h", "fitpick/fitpick.h"):
        assert f'_VERSION_STRING "{version}"' in source(name)
    result = backend(f"print(b.build_sdist({str(tmp_path)!r}))", PYTHON)
    assert result.returncode == 0, result.stderr
    with tarfile.open(tmp_path / result.stdout.strip()) as archive:
        archive.extractall(tmp_path / "unpacked")
    unpacked = tmp_path / "unpacked" / f"nailpipe-{version}"
    assert f"Version: {version}\n" in (unpacked / "PKG-INFO").read_text()
    assert not (unpacked / "nailpipe" / "_location.py").exists()
    # the archive carries the limits, as it carries no headers
    result = backend(f"print(b.build_wheel({str(tmp_path)!r}))", str(unpacked))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"nailpipe-{version}-py3-none-any.whl"
    with zipfile.ZipFile(tmp_path / result.stdout.strip()) as wheel:
        names = wheel.namelist()
        assert f"Version: {version}\n" in wheel.read(f"nailpipe-{version}.dist-info/METADATA").decode()
        with open(_limits.__file__, encoding="utf-8") as f:
            assert wheel.read("nailpipe/_limits.py").decode() == f.read()
    assert "nailpipe/_location.py" not in names and "nailpipe/convert.py" in names


def test_editable_install_imports_the_source(tmp_path):
    if EMULATOR:
        pytest.skip("the build backend is pure Python: the host's Python tests it")
    if not SOURCE:
        pytest.skip("NAILPIPE_TEST_SOURCE (the source tree) is not set")
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no venv for {sys.executable} (python3-venv): {made.stderr.strip()}")
    pip = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation",
                          "--no-index", "--no-deps", "-e", PYTHON], capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    for name in ("segrun", "fitpick"):
        _library.library(name)
    folders = os.pathsep.join(os.path.dirname(path) for path in nailpipe.library_paths().values())
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["NAILPIPE_LIBRARY_PATH"] = folders
    run = subprocess.run([str(venv / "bin" / "python"), "-c",
                          "import sys, nailpipe; print(nailpipe.__file__); print(nailpipe.selection_abi_version());"
                          f"print(nailpipe._limits.NAIL_GROUP_COUNT); print({PYTHON!r} in sys.path)"],
                         cwd=str(tmp_path), env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [os.path.join(PYTHON, "nailpipe", "__init__.py"), "1", "109", "False"]
    assert not os.path.exists(os.path.join(PYTHON, "nailpipe", "_limits.py"))  # nothing written into the source
