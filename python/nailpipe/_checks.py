"""The exception, and the argument checks every binding shares.

Arrays are taken as they are: the right dtype, C-contiguous, writeable where
they are written, or refused (TypeError for the kind of object, ValueError
for its layout or shape). Nothing is copied or cast behind the caller's back.
"""
import numbers

import numpy as np

UINT32_MAX = 0xFFFFFFFF


class NailError(Exception):
    """A C call refused its arguments (code -1) or failed (code -2).

    .code is the C result code, .function the C function, .argument the
    argument a refusal is about (or None), .stage the stage a failure
    happened in (or None)."""

    def __init__(self, code, function, message, argument=None, stage=None):
        super().__init__(f"{function} returned {code}: {message}")
        self.code = code
        self.function = function
        self.argument = argument
        self.stage = stage


def binding_checks():
    """Whether the binding checks each rule of a C call before making it, so
    that the message names the rule. Always True: the package never changes
    it. A test that holds those checks against the C result codes patches
    this function (monkeypatch) to hand every argument to the C call."""
    return True


def refusal(function, argument, message, code=-1):
    """The NailError of a broken rule, for the caller to raise."""
    return NailError(code, function, message, argument=argument)


def refuse(function, argument, message, code=-1):
    """Raises the refusal the C call would give, where the binding checks."""
    if binding_checks():
        raise refusal(function, argument, message, code)


def integer(value, name):
    """value as a Python int; bool, floats and other types are refused."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    return int(value)


def real(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def u32(value, name):
    """For the C call: a value the uint32 parameter holds exactly."""
    if not 0 <= value <= UINT32_MAX:
        raise ValueError(f"{name} {value} does not fit the C function's uint32 parameter")
    return value


def in_range(function, name, value, low, high, shown=None):
    if not low <= value <= high:
        refuse(function, name, f"{shown or name} is {value}, must lie in {low}..{high}")


def array(value, name, dtype, ndim=None, writeable=False):
    """A NumPy array of exactly this dtype, C-contiguous, taken as it is."""
    if value is None:
        raise TypeError(f"{name} is None; expected a numpy.ndarray of {np.dtype(dtype).name}")
    if not isinstance(value, np.ndarray):
        raise TypeError(f"{name} must be a numpy.ndarray of {np.dtype(dtype).name}, "
                        f"not {type(value).__name__}")
    if value.dtype != dtype:
        raise TypeError(f"{name} has dtype {value.dtype}, must be {np.dtype(dtype).name} "
                        f"(it is not converted; use .astype() to make a converted copy)")
    if ndim is not None and value.ndim != ndim:
        raise ValueError(f"{name} has {value.ndim} dimensions, must have {ndim}")
    if not value.flags.c_contiguous:
        raise ValueError(f"{name} is not C-contiguous (it is not copied; "
                         f"numpy.ascontiguousarray makes a contiguous copy)")
    if writeable and not value.flags.writeable:
        raise ValueError(f"{name} is read-only")
    return value


def byte_buffer(value, name):
    """Bytes to read: a uint8 ndarray (any shape, C-contiguous, taken as its
    bytes) or a bytes-like object of single bytes; a zero-copy uint8 view."""
    if isinstance(value, np.ndarray):
        return array(value, name, np.uint8).reshape(-1)
    if value is None:
        raise TypeError(f"{name} is None; expected bytes or a numpy.ndarray of uint8")
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError(f"{name} must be bytes-like or a numpy.ndarray of uint8, "
                        f"not {type(value).__name__}") from None
    if view.format not in ("B", "b", "c") or view.itemsize != 1:
        raise TypeError(f"{name} holds items of format '{view.format}', must hold single bytes")
    if not view.c_contiguous:
        raise ValueError(f"{name} is not C-contiguous")
    return np.frombuffer(view, dtype=np.uint8)


def output(value, name, dtype, shape, inputs=()):
    """A caller's output array: exact dtype and shape, C-contiguous, writeable,
    sharing no memory with the inputs."""
    result = array(value, name, dtype, writeable=True)
    if result.shape != tuple(shape):
        raise ValueError(f"{name} has shape {result.shape}, must be {tuple(shape)}")
    for other_name, other in inputs:
        if other is not None and np.may_share_memory(result, other):
            raise ValueError(f"{name} overlaps {other_name}")
    return result


def output_pair(out, names, shape, inputs=()):
    """Two uint8 outputs of one shape: new ones for out=None, else the
    caller's (a pair), checked as output()."""
    if out is None:
        return np.empty(shape, np.uint8), np.empty(shape, np.uint8)
    if not isinstance(out, (tuple, list)) or len(out) != 2:
        raise TypeError(f"out must be a pair ({names[0]}, {names[1]}) of numpy.ndarray")
    first = output(out[0], names[0], np.uint8, shape, inputs)
    second = output(out[1], names[1], np.uint8, shape, tuple(inputs) + ((names[0], first),))
    return first, second


def pointer(arr):
    return arr.ctypes.data
