"""The three transforms of libsegrun: nail_nv12_rgb, nail_probability_mask
and nail_mask_to_camera. Shapes are NumPy's (height, width)."""
import ctypes

import numpy as np

from . import _checks as ck
from . import _limits
from ._library import segrun

MAX_SIDE = _limits.NAIL_GRID_MAX_SIDE
MAX_COUNT = _limits.NAIL_GRID_MAX_PIXELS
MAX_STRIDE = _limits.NAIL_NV12_MAX_ROW_STRIDE


def _nv12_argument_problem(width, height, stride, function):
    """The first -1 frame rule of nail_nv12_rgb that this geometry breaks,
    in its order, as a NailError; None when it breaks none."""
    for name, value in (("width", width), ("height", height)):
        if not 2 <= value <= MAX_SIDE:
            return ck.refusal(function, name, f"{name} is {value}, must lie in 2..{MAX_SIDE}")
    for name, value in (("width", width), ("height", height)):
        if value % 2:
            return ck.refusal(function, name,
                              f"{name} is {value}, must be even (NV12 shares chroma between 2x2 pixels)")
    if stride > MAX_STRIDE:
        return ck.refusal(function, "stride", f"stride is {stride}, must be at most {MAX_STRIDE}")
    if width > stride:
        return ck.refusal(function, "stride", f"stride is {stride}, must be at least the width {width}")
    return None


def _nv12_size_problem(nv12, width, height, stride, function):
    """nail_nv12_rgb's -2 check of the frame buffer's length, as above."""
    needed = stride * height + stride * height // 2
    if nv12.size < needed:
        return ck.refusal(function, "nv12", f"nv12 holds {nv12.size} bytes; a {width}x{height} frame "
                          f"with stride {stride} needs {needed}", code=-2)
    return None


def _nv12_problem(nv12, width, height, stride, function="nail_nv12_rgb"):
    """What nail_nv12_rgb would refuse in this frame, or None."""
    return (_nv12_argument_problem(width, height, stride, function) or
            _nv12_size_problem(nv12, width, height, stride, function))


def _precheck(problem):
    if problem is not None and ck.binding_checks():
        raise problem


def check_nv12(nv12, width, height, stride):
    """Raises the NailError nv12_rgb would give for this frame (-1 for its
    geometry, -2 for a buffer too short), else returns None. A session's
    frame fails for good on such a frame: check a camera's frames once."""
    nv = ck.byte_buffer(nv12, "nv12")
    width, height, stride = (ck.integer(v, n) for v, n in ((width, "width"), (height, "height"),
                                                           (stride, "stride")))
    problem = _nv12_problem(nv, width, height, stride)
    if problem is not None:
        raise problem


def nv12_rgb(nv12, width, height, stride, out_width, out_height, out=None):
    """An NV12 frame (width x height, rows stride bytes apart in both planes)
    to packed R, G, B at out_width x out_height by nearest-neighbour sampling
    and the BT.601 limited-range formula: uint8 (out_height, out_width, 3).

    nv12: the whole frame, a uint8 array (taken as its bytes) or bytes-like.
    out: a C-contiguous uint8 array of that shape to write into, or None."""
    function = "nail_nv12_rgb"
    nv = ck.byte_buffer(nv12, "nv12")
    if out is not None:
        ck.array(out, "out", np.uint8, writeable=True)
    width, height, stride, out_width, out_height = (
        ck.integer(v, n) for v, n in ((width, "width"), (height, "height"), (stride, "stride"),
                                      (out_width, "out_width"), (out_height, "out_height")))
    _precheck(_nv12_argument_problem(width, height, stride, function))
    ck.in_range(function, "out_width", out_width, 1, MAX_SIDE)
    ck.in_range(function, "out_height", out_height, 1, MAX_SIDE)
    _precheck(_nv12_size_problem(nv, width, height, stride, function))
    shape = (out_height, out_width, 3)
    if out is None:
        out = np.empty(shape, np.uint8)
    else:
        ck.output(out, "out", np.uint8, shape, (("nv12", nv),))
    code = segrun().nail_nv12_rgb(
        ck.pointer(nv), min(nv.size, ck.UINT32_MAX), ck.u32(width, "width"),
        ck.u32(height, "height"), ck.u32(stride, "stride"), ck.pointer(out),
        min(out.size, ck.UINT32_MAX), ck.u32(out_width, "out_width"), ck.u32(out_height, "out_height"))
    if code != 0:
        raise ck.NailError(code, function, "the frame was refused")
    return out


def _dequantised(values, scale, zero_point):
    """p = (q - zero_point) * scale in single precision, as the C code forms it."""
    return (values.astype(np.int32) - zero_point).astype(np.float32) * np.float32(scale)


def probability_mask(values, scale, zero_point, out=None):
    """The model's int8 output plane to (mask, confidence), uint8 arrays of
    values' shape: p = (q - zero_point) * scale in single precision, mask 1
    where p >= 0.5, confidence p * 255 truncated. All or nothing: a value
    whose p is outside 0..1 fails the call (-2) and nothing is written.

    out: a pair of C-contiguous uint8 arrays of values' shape, or None."""
    function = "nail_probability_mask"
    values = ck.array(values, "values", np.int8)
    scale = ck.real(scale, "scale")
    zero_point = ck.integer(zero_point, "zero_point")
    if values.size == 0:
        ck.refuse(function, "values", "values is empty")
    if values.size > MAX_COUNT:
        ck.refuse(function, "values", f"values holds {values.size} values, at most {MAX_COUNT} are accepted")
    mask, confidence = ck.output_pair(out, ("mask", "confidence"), values.shape, (("values", values),))
    scale32 = ctypes.c_float(scale).value  # what the C function receives
    if scale32 != scale32 or scale32 in (float("inf"), float("-inf")):
        ck.refuse(function, "scale", f"scale is {scale}, must be finite in single precision")
    if not scale32 > 0:
        ck.refuse(function, "scale", f"scale is {scale}, must be greater than 0")
    ck.in_range(function, "zero_point", zero_point, -128, 127)
    code = segrun().nail_probability_mask(
        ck.pointer(values), ck.u32(values.size, "values.size"), zero_point, scale,
        ck.pointer(mask), ck.pointer(confidence), ck.u32(mask.size, "mask.size"))
    if code == -2:
        p = _dequantised(values, scale32, zero_point)
        bad = ~np.isfinite(p) | (p < 0) | (p > 1)
        where = np.unravel_index(int(np.argmax(bad)), values.shape)
        raise ck.NailError(code, function, f"values[{', '.join(map(str, where))}] = {values[where]} "
                           f"dequantises to {p[where]!r}, outside 0..1 (scale {scale32!r}, zero point "
                           f"{zero_point}); nothing was written", stage="dequantisation")
    if code != 0:
        raise ck.NailError(code, function, "the arguments were refused")
    return mask, confidence


def mask_to_camera(mask, confidence, camera_width, camera_height, out=None):
    """A byte mask and its confidence map on the grid of their shape
    (height, width) onto a camera grid by the conservative cover rule: a
    camera pixel is 1 only where every cell its footprint overlaps is 1, and
    then takes their lowest confidence, else 0 and 0. Returns (camera_mask,
    camera_confidence), uint8 (camera_height, camera_width). A mask byte
    other than 0 or 1 fails the call (-2) and nothing is written.

    out: a pair of C-contiguous uint8 arrays of that shape, or None."""
    function = "nail_mask_to_camera"
    mask = ck.array(mask, "mask", np.uint8, ndim=2)
    confidence = ck.array(confidence, "confidence", np.uint8, ndim=2)
    if confidence.shape != mask.shape:
        raise ValueError(f"confidence has shape {confidence.shape}, must be the mask's {mask.shape}")
    camera_width = ck.integer(camera_width, "camera_width")
    camera_height = ck.integer(camera_height, "camera_height")
    height, width = mask.shape
    ck.in_range(function, "mask", width, 1, MAX_SIDE, "the mask's width")
    ck.in_range(function, "mask", height, 1, MAX_SIDE, "the mask's height")
    ck.in_range(function, "camera_width", camera_width, 1, MAX_SIDE)
    ck.in_range(function, "camera_height", camera_height, 1, MAX_SIDE)
    inputs = (("mask", mask), ("confidence", confidence))
    camera_mask, camera_confidence = ck.output_pair(
        out, ("camera_mask", "camera_confidence"), (camera_height, camera_width), inputs)
    code = segrun().nail_mask_to_camera(
        ck.pointer(mask), ck.pointer(confidence), ck.u32(mask.size, "mask.size"),
        ck.u32(width, "width"), ck.u32(height, "height"), ck.pointer(camera_mask),
        ck.pointer(camera_confidence), ck.u32(camera_mask.size, "camera_mask.size"),
        ck.u32(camera_width, "camera_width"), ck.u32(camera_height, "camera_height"))
    if code == -2:
        row, column = np.unravel_index(int(np.argmax(mask > 1)), mask.shape)
        raise ck.NailError(code, function, f"mask[{row}, {column}] is {mask[row, column]}, a byte mask "
                           f"holds only 0 and 1; nothing was written", stage="mapping")
    if code != 0:
        raise ck.NailError(code, function, "the arguments were refused")
    return camera_mask, camera_confidence
