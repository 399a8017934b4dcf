"""Where the libraries are found: load_libraries(), NAILPIPE_LIBRARY_PATH,
the recorded location, the system loader, and an error listing each."""
import os
import shutil
import subprocess
import sys

import pytest

import nailpipe
from nailpipe import _location
from conftest import program


def run(code, env_changes, pythonpath=None):
    env = {k: v for k, v in os.environ.items() if k != "NAILPIPE_LIBRARY_PATH"}
    env.update(env_changes)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    # From a folder of its own: python -c puts the working folder first on sys.path.
    return subprocess.run(program(sys.executable, "-c", code), env=env, capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__)))


SHOW = "import nailpipe; nailpipe.selection_abi_version(); nailpipe.mask_valid(__import__('numpy').zeros(1, 'u1')); " \
       "nailpipe.nv12_rgb(bytes(6), 2, 2, 2, 1, 1); print(sorted(nailpipe.library_paths().items()))"


def copies(folder):
    os.makedirs(folder)
    for path in (_location.SEGRUN, _location.FITPICK):
        shutil.copy(path, folder)
    return str(folder)


def test_recorded_location_is_used():
    result = run(SHOW, {})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str([("fitpick", _location.FITPICK), ("segrun", _location.SEGRUN)])


def test_environment_then_explicit_path(tmp_path):
    env_dir, explicit_dir = copies(tmp_path / "env"), copies(tmp_path / "explicit")
    result = run(SHOW, {"NAILPIPE_LIBRARY_PATH": os.pathsep.join(["/nonexistent", env_dir])})
    assert result.returncode == 0, result.stderr
    assert f"{env_dir}/libsegrun.so" in result.stdout and f"{env_dir}/libfitpick.so" in result.stdout
    result = run(f"import nailpipe; nailpipe.load_libraries(segrun={explicit_dir!r}); " + SHOW.split("; ", 1)[1],
                 {"NAILPIPE_LIBRARY_PATH": env_dir})
    assert result.returncode == 0, result.stderr
    assert f"{explicit_dir}/libsegrun.so" in result.stdout and f"{env_dir}/libfitpick.so" in result.stdout


def without_location(tmp_path):
    """A copy of the package that records no library location; its parent folder."""
    package = tmp_path / "nailpipe"
    shutil.copytree(os.path.dirname(nailpipe.__file__), package)
    (package / "_location.py").unlink()
    return str(tmp_path)


def test_error_lists_every_place(tmp_path):
    without_location(tmp_path)
    result = run("import nailpipe; nailpipe.selection_abi_version()",
                 {"NAILPIPE_LIBRARY_PATH": "/nonexistent", "LD_LIBRARY_PATH": ""}, pythonpath=str(tmp_path))
    assert result.returncode != 0
    assert "LibraryNotFound: no usable libfitpick.so found; looked in:" in result.stderr
    assert "/nonexistent/libfitpick.so (NAILPIPE_LIBRARY_PATH): no such file" in result.stderr
    assert "libfitpick.so (the system loader):" in result.stderr
    # import alone needs no library
    assert run("import nailpipe", {"NAILPIPE_LIBRARY_PATH": "/nonexistent"}, pythonpath=str(tmp_path)).returncode == 0


def test_a_loaded_library_is_not_replaced(tmp_path):
    nailpipe.selection_abi_version()
    with pytest.raises(RuntimeError, match="already loaded"):
        nailpipe.load_libraries(fitpick=copies(tmp_path / "other"))


def test_other_interface_version_is_refused(tmp_path):
    other = os.environ.get("NAILPIPE_TEST_OTHER_ABI")
    if not other:
        pytest.skip("NAILPIPE_TEST_OTHER_ABI (a libfitpick of interface version 2) is not set")
    result = run(f"import nailpipe; nailpipe.load_libraries(fitpick={other!r}); nailpipe.selection_abi_version()",
                 {"NAILPIPE_LIBRARY_PATH": "/nonexistent", "LD_LIBRARY_PATH": ""},
                 pythonpath=without_location(tmp_path))
    assert result.returncode != 0
    assert (f"{other} (load_libraries()): its interface version (nail_selection_abi_version) is 2, but this "
            "nailpipe is built for version 1") in result.stderr
    # the next place in the order serves instead
    result = run(f"import nailpipe; nailpipe.load_libraries(fitpick={other!r}); " + SHOW.split("; ", 1)[1], {})
    assert result.returncode == 0, result.stderr
    assert ("fitpick", _location.FITPICK) in eval(result.stdout)
