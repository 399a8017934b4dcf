"""The two conversions the PC side makes around the board's pipeline, exact
to the byte: a photo into the NV12 frame nailscope feeds the pipeline
(rgb_to_nv12), and a network's float output into the int8 output tensor
the stand-in runtime writes (quantise)."""
import numpy as np

from . import _checks as ck
from .transforms import MAX_SIDE

# The quantisation of a probability output that the tools and the package
# assume unless told otherwise: q = round(p * 255) - 128, so that 0 maps to
# -128 and 1 to 127 and all 256 levels are used. (A scale of 1/256 would
# need level 128 for p = 1, and saturates it to 127.)
DEFAULT_OUTPUT_SCALE = 1 / 255
DEFAULT_OUTPUT_ZERO_POINT = -128


def rgb_to_nv12(rgb):
    """A photo's packed R, G, B pixels, uint8 (height, width, 3), as the NV12
    frame nailscope makes of it: BT.601 limited range in 8-bit integer form,
    luma per pixel, chroma from the sum of each 2 x 2 block, rows not padded
    (stride = width). Returns a new uint8 array of width * height * 3 / 2
    bytes, for Session.frame(nv12, width, height, width).

    Width and height must be even, 2..4096, as nailscope requires of a
    photo. Any strides are taken (rgb[..., ::-1] turns OpenCV's BGR into
    RGB); nothing is resized, so the frame has the photo's own size."""
    if not isinstance(rgb, np.ndarray):
        raise TypeError(f"rgb must be a numpy.ndarray of uint8, not {type(rgb).__name__}")
    if rgb.dtype != np.uint8:
        raise TypeError(f"rgb has dtype {rgb.dtype}, must be uint8 (it is not converted)")
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        raise ValueError(f"rgb has shape {rgb.shape}, must be (height, width, 3)")
    height, width = rgb.shape[:2]
    if not (2 <= width <= MAX_SIDE and 2 <= height <= MAX_SIDE):
        raise ValueError(f"rgb is {width}x{height}; frames measure 2 to {MAX_SIDE} a side")
    if width % 2 or height % 2:
        raise ValueError(f"rgb is {width}x{height}; NV12 needs an even width and height (crop it by a pixel)")
    r, g, b = (rgb[:, :, k].astype(np.int32) for k in range(3))
    nv12 = np.empty(width * height * 3 // 2, np.uint8)
    # Luma lies in 16..235 and chroma in 16..240 for every input, so the
    # byte casts below never wrap (nailscope's clamps never act).
    nv12[:width * height] = (((66 * r + 129 * g + 25 * b + 128) >> 8) + 16).reshape(-1)

    def block_sums(plane):
        return plane[0::2, 0::2] + plane[0::2, 1::2] + plane[1::2, 0::2] + plane[1::2, 1::2]

    # Average and conversion in one step (divide by 4 * 256), rounded once;
    # the 128 offset inside the shift keeps the shifted value positive.
    sr, sg, sb = block_sums(r), block_sums(g), block_sums(b)
    bias = (128 << 10) + 512
    chroma = nv12[width * height:].reshape(height // 2, width // 2, 2)
    chroma[:, :, 0] = (-38 * sr - 74 * sg + 112 * sb + bias) >> 10
    chroma[:, :, 1] = (112 * sr - 94 * sg - 18 * sb + bias) >> 10
    return nv12


def quantise(probabilities, scale=DEFAULT_OUTPUT_SCALE, zero_point=DEFAULT_OUTPUT_ZERO_POINT):
    """A network's float32 output as the stand-in runtime quantises it into
    the int8 output tensor: q = nearbyint(p / scale) + zero_point in double
    precision (round half to even), saturated to -128..127; scale taken in
    single precision, as the model image stores it. Returns a new int8 array
    of the input's shape, for probability_mask(q, scale, zero_point).

    probabilities: float32, any shape (a float64 array: .astype(np.float32),
    as the network computes). A NaN is refused (ValueError naming it), as
    the stand-in fails the run on one; infinities saturate."""
    if not isinstance(probabilities, np.ndarray):
        raise TypeError(f"probabilities must be a numpy.ndarray of float32, "
                        f"not {type(probabilities).__name__}")
    if probabilities.dtype != np.float32:
        raise TypeError(f"probabilities has dtype {probabilities.dtype}, must be float32, what the "
                        f"network computes (.astype(np.float32) rounds a float64 output as it would)")
    with np.errstate(over="ignore"):
        scale32 = np.float32(ck.real(scale, "scale"))
    if not (np.isfinite(scale32) and scale32 > 0):
        raise ValueError(f"scale is {scale}, must be finite and above 0 in single precision")
    zero_point = ck.integer(zero_point, "zero_point")
    if not -128 <= zero_point <= 127:
        raise ValueError(f"zero_point is {zero_point}, must lie in -128..127")
    nan = np.isnan(probabilities)
    if nan.any():
        where = np.unravel_index(int(np.argmax(nan)), probabilities.shape)
        raise ValueError(f"probabilities[{', '.join(map(str, where))}] is NaN; the stand-in fails a run "
                         "whose output holds one")
    with np.errstate(over="ignore"):
        levels = np.rint(probabilities.astype(np.float64) / np.float64(scale32)) + zero_point
    return np.clip(levels, -128, 127).astype(np.int8)
