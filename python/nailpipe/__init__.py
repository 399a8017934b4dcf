"""nailpipe: libsegrun and libfitpick from Python, with NumPy arrays and no
copies: the board's exact post-processing of a model's output (probability
mask, mapping onto the camera grid, 109-group selection) and its whole
frame pipeline through the NPU runtime; and the PC side's two conversions
around it, exact to the byte: a photo into the NV12 frame nailscope makes
of it (rgb_to_nv12), a network's float output into the int8 tensor the
stand-in runtime writes (quantise).

Arrays are used in place when they have the right dtype and are
C-contiguous, and refused otherwise (TypeError or ValueError naming the
argument); nothing is copied or cast. A C call that refuses (-1) or fails
(-2) raises NailError with .code and a message naming the argument or the
stage. Shapes are NumPy's (height, width).

The libraries are found through load_libraries(), $NAILPIPE_LIBRARY_PATH,
the location recorded at build or install time, or the system loader."""
from ._checks import NailError
from ._library import LibraryNotFound, library_paths, load_libraries
from .selection import (GROUP_COUNT, POINT_DOES_NOT_FIT, POINT_FITS, POINT_NOT_JUDGED, SELECTION_BYTES,
                        GroupTable, groups_from_arrays, groups_from_points, load_groups, mask_valid,
                        select_109, selection_abi_version, selection_bytes)
from .session import Session
from .sweep import Sweep
from .transforms import check_nv12, mask_to_camera, nv12_rgb, probability_mask
from .convert import DEFAULT_OUTPUT_SCALE, DEFAULT_OUTPUT_ZERO_POINT, quantise, rgb_to_nv12
from . import standin
from ._version import __version__

__all__ = [
    "NailError", "LibraryNotFound", "load_libraries", "library_paths",
    "nv12_rgb", "check_nv12", "probability_mask", "mask_to_camera",
    "mask_valid", "selection_abi_version", "select_109", "selection_bytes",
    "GroupTable", "load_groups", "groups_from_points", "groups_from_arrays",
    "GROUP_COUNT", "SELECTION_BYTES", "POINT_NOT_JUDGED", "POINT_FITS", "POINT_DOES_NOT_FIT",
    "Session", "standin", "Sweep",
    "rgb_to_nv12", "quantise", "DEFAULT_OUTPUT_SCALE", "DEFAULT_OUTPUT_ZERO_POINT",
]
