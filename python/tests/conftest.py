"""Shared fixtures: the plain C references (a test-only library), the
sample scene, and a switch that turns the binding's own checks off so that
a test can hold them against the C result codes."""
import ctypes
import os
import shlex

import numpy as np
import pytest

import nailpipe
from nailpipe import _checks

_P, _U, _I = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32
_REFERENCE_PROTOTYPES = {
    "ref_nv12_rgb": (_P, _U, _U, _U, _U, _P, _U, _U, _U),
    "ref_probability_mask": (_P, _U, _I, ctypes.c_float, _P, _P, _U),
    "ref_mask_to_camera": (_P, _P, _U, _U, _U, _P, _P, _U, _U, _U),
    "ref_select_109": (_P, _P, _U, _U, _P, _U, _P, _P, _U, _U, _U, _P, _P),
}


@pytest.fixture(scope="session")
def ref():
    path = os.environ.get("NAILPIPE_TEST_REFERENCE")
    if not path:
        pytest.skip("NAILPIPE_TEST_REFERENCE (the reference library built with the tests) is not set")
    lib = ctypes.CDLL(path)
    for name, argtypes in _REFERENCE_PROTOTYPES.items():
        getattr(lib, name).argtypes = argtypes
        getattr(lib, name).restype = _I
    return lib


@pytest.fixture
def no_prechecks(monkeypatch):
    """The binding passes every argument to the C call unchecked."""
    monkeypatch.setattr(_checks, "binding_checks", lambda: False)


@pytest.fixture(scope="session")
def sample():
    folder = os.environ.get("NAILPIPE_TEST_SAMPLE")
    if not folder:
        pytest.skip("no sample scene in this build (NAILPIPE_TEST_SAMPLE not set)")
    return folder


# In a cross build the programs the tests start run under the emulator too.
EMULATOR = shlex.split(os.environ.get("NAILPIPE_TEST_EMULATOR", ""))


def program(*args):
    """A command line for subprocess: args, under the emulator where there is one."""
    return [*EMULATOR, *map(str, args)]


def ptr(a):
    return a.ctypes.data


def nv12_frame(width, height, stride, seed=0):
    """A random NV12 frame, with rows padded to stride (the padding random too)."""
    return np.random.default_rng(seed).integers(0, 256, stride * height * 3 // 2, dtype=np.uint8)


def same_code(call, code):
    """call() raises NailError with this code; returns the error."""
    with pytest.raises(nailpipe.NailError) as caught:
        call()
    assert caught.value.code == code, str(caught.value)
    return caught.value
