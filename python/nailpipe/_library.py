"""Finding and loading libsegrun.so and libfitpick.so, and their C prototypes.

Each library is looked for, in this order: a path given to load_libraries(),
the folders in NAILPIPE_LIBRARY_PATH, the place recorded when the package was
built or installed (_location.py, written by CMake), and last the system
loader (its cache, LD_LIBRARY_PATH). The first that loads wins; if none does,
the error lists every place tried and why it failed. A libfitpick whose
interface version (nail_selection_abi_version) is not the one of the header
the package was built from is refused like a missing one.
"""
import ctypes
import os
import threading

from . import _limits

ENV_PATH = "NAILPIPE_LIBRARY_PATH"

_c = ctypes
_P = _c.c_void_p
_U = _c.c_uint32
_I = _c.c_int32

# name: (restype, argtypes), as the public headers declare them.
_PROTOTYPES = {
    "segrun": {
        "nail_nv12_rgb": (_I, (_P, _U, _U, _U, _U, _P, _U, _U, _U)),
        "nail_probability_mask": (_I, (_P, _U, _I, _c.c_float, _P, _P, _U)),
        "nail_mask_to_camera": (_I, (_P, _P, _U, _U, _U, _P, _P, _U, _U, _U)),
        "nail_session_open": (_I, (_c.POINTER(_P), _P, _U, _U, _U, _U, _U)),
        "nail_session_close": (None, (_c.POINTER(_P),)),
        "nail_session_frame": (_I, (_P, _P, _U, _U, _U, _U, _P, _P, _U)),
    },
    "fitpick": {
        "nail_selection_abi_version": (_I, ()),
        "nail_mask_valid": (_I, (_P, _U)),
        "nail_select_109": (_I, (_P, _P, _U, _U, _P, _U, _P, _P, _U, _U, _U, _P, _P)),
    },
}

_lock = threading.Lock()
_loaded = {}
_explicit = {}


class LibraryNotFound(OSError):
    """Neither library location worked; the message lists each place tried."""


def load_libraries(segrun=None, fitpick=None):
    """Names the libraries to use, each a file or a folder holding it.

    Call it before the first call that needs a library; a library that is
    already loaded is not replaced (a RuntimeError says so)."""
    with _lock:
        for name, where in (("segrun", segrun), ("fitpick", fitpick)):
            if where is None:
                continue
            if name in _loaded and _loaded[name][1] != _file_in(name, os.fspath(where)):
                raise RuntimeError(f"lib{name}.so is already loaded from {_loaded[name][1]}")
            _explicit[name] = os.fspath(where)
    return library_paths()


def library_paths():
    """The files the libraries were loaded from, for those loaded so far."""
    return {name: entry[1] for name, entry in _loaded.items()}


def _file_in(name, where):
    return os.path.join(where, f"lib{name}.so") if os.path.isdir(where) else where


def _candidates(name):
    """(description, path) pairs in the order they are tried."""
    found = []
    if name in _explicit:
        found.append(("load_libraries()", _file_in(name, _explicit[name])))
    for folder in filter(None, os.environ.get(ENV_PATH, "").split(os.pathsep)):
        found.append((ENV_PATH, os.path.join(folder, f"lib{name}.so")))
    try:
        from . import _location
    except ImportError:
        _location = None
    if _location is not None:
        here = os.path.dirname(os.path.abspath(_location.__file__))
        path = getattr(_location, name.upper(), None)
        if path:
            found.append(("the package's install location", os.path.normpath(os.path.join(here, path))))
    found.append(("the system loader", f"lib{name}.so"))
    return found


def _open(path):
    # An installed libsegrun carries no run path; its runtime sits beside it.
    folder = os.path.dirname(path)
    runtime = os.path.join(folder, "librknnmrt.so") if folder else ""
    if runtime and os.path.exists(runtime):
        ctypes.CDLL(runtime, mode=ctypes.RTLD_GLOBAL)
    return ctypes.CDLL(path)


def _interface_problem(name, lib):
    """Why a loaded library cannot serve this package, or None."""
    if name != "fitpick":
        return None  # libsegrun has no interface version of its own
    version = lib.nail_selection_abi_version()
    if version != _limits.NAIL_SELECTION_ABI_VERSION:
        return (f"its interface version (nail_selection_abi_version) is {version}, but this nailpipe "
                f"is built for version {_limits.NAIL_SELECTION_ABI_VERSION}")
    return None


def library(name):
    """The loaded CDLL of lib<name>.so with its prototypes set."""
    entry = _loaded.get(name)
    if entry is not None:
        return entry[0]
    with _lock:
        entry = _loaded.get(name)
        if entry is not None:
            return entry[0]
        tried = []
        for how, path in _candidates(name):
            if os.sep in path and not os.path.exists(path):
                tried.append(f"  {path} ({how}): no such file")
                continue
            try:
                lib = _open(path)
            except OSError as error:
                tried.append(f"  {path} ({how}): {error}")
                continue
            missing = [s for s in _PROTOTYPES[name] if not hasattr(lib, s)]
            if missing:
                tried.append(f"  {path} ({how}): loads but lacks {', '.join(missing)}")
                continue
            for symbol, (restype, argtypes) in _PROTOTYPES[name].items():
                function = getattr(lib, symbol)
                function.restype = restype
                function.argtypes = argtypes
            problem = _interface_problem(name, lib)
            if problem:
                tried.append(f"  {path} ({how}): {problem}")
                continue
            _loaded[name] = (lib, getattr(lib, "_name", path))
            return lib
        raise LibraryNotFound(f"no usable lib{name}.so found; looked in:\n" + "\n".join(tried) +
                              f"\nName it with nailpipe.load_libraries() or {ENV_PATH}.")


def segrun():
    return library("segrun")


def fitpick():
    return library("fitpick")
