"""The threshold and margin sweep of nailscope --truth --sweep from Python:
masks judged at every margin 1..8 and threshold 1..255 against the groups
that each frame's truth mask admits, with the totals per setting, equal cell
for cell to nailscope's sweep.csv for the same frames (the same compiled
code, libnailsweep.so, in one pass per margin rather than 2040 calls).

    sweep = nailpipe.Sweep(groups, width, height, margin=4, threshold=128)
    for mask, confidence, truth in frames:
        sweep.add(mask, confidence, truth)
    sweep.cells        # uint64 (8, 255, 4): selected, admissible, unsafe, missed
    sweep.csv()        # the text of nailscope's sweep.csv

The run's own setting (margin, threshold) is judged by select_109 on every
frame as well, and the sweep's selection there must equal it."""
import ctypes
import os
import threading

import numpy as np

from . import _checks as ck
from . import _limits
from .selection import GROUP_COUNT, SELECTION_BYTES, GroupTable, select_109, selection_bytes
from .transforms import MAX_SIDE

# Margins and thresholds count from 1 (fitpick.h): cells[margin - 1, threshold - 1].
MARGINS, THRESHOLDS = _limits.NAIL_MARGIN_MAX, _limits.NAIL_THRESHOLD_MAX
COLUMNS = ("selected", "admissible", "unsafe", "missed")

_P, _U = ctypes.c_void_p, ctypes.c_uint32
_PROTOTYPES = {
    "nailsweep_open": (_P, (_U, _U, _P, _U, _P, _P, _U, _U, _U)),
    "nailsweep_add": (ctypes.c_int32, (_P, _P, _P, _P, _P)),
    "nailsweep_cells": (_U, (_P, _P)),
    "nailsweep_text": (ctypes.c_uint64, (_P, ctypes.c_int32, _P, ctypes.c_uint64)),
    "nailsweep_close": (None, (_P,)),
}
_lock = threading.Lock()
_helper = []


def _candidates():
    found = []
    try:
        from . import _location
    except ImportError:
        _location = None
    for folder in filter(None, os.environ.get("NAILPIPE_LIBRARY_PATH", "").split(os.pathsep)):
        found.append(os.path.join(folder, "libnailsweep.so"))
    if _location is not None and getattr(_location, "SWEEP", ""):
        here = os.path.dirname(os.path.abspath(_location.__file__))
        found.append(os.path.normpath(os.path.join(here, _location.SWEEP)))
    found.append("libnailsweep.so")
    return found


def _library():
    with _lock:
        if _helper:
            return _helper[0]
        tried = []
        for path in _candidates():
            if os.sep in path and not os.path.exists(path):
                tried.append(f"  {path}: no such file")
                continue
            try:
                lib = ctypes.CDLL(path)
            except OSError as error:
                tried.append(f"  {path}: {error}")
                continue
            if not all(hasattr(lib, name) for name in _PROTOTYPES):
                tried.append(f"  {path}: loads but is not the sweep helper")
                continue
            for name, (restype, argtypes) in _PROTOTYPES.items():
                getattr(lib, name).restype = restype
                getattr(lib, name).argtypes = argtypes
            _helper.append(lib)
            return lib
        raise OSError("libnailsweep.so (built and installed beside libfitpick.so) not found; looked in:\n"
                      + "\n".join(tried) + "\nName its folder in NAILPIPE_LIBRARY_PATH.")


class Sweep:
    """Sweep(groups, width, height, margin=4, threshold=128): totals per
    setting over the frames added, for masks of width x height and a
    GroupTable; margin and threshold are the run's own setting (marked
    current in csv(), as nailscope marks its --margin and --threshold)."""

    def __init__(self, groups, width, height, margin=4, threshold=128):
        function = "Sweep"
        if not isinstance(groups, GroupTable):
            raise TypeError(f"groups must be a GroupTable (load_groups, groups_from_points, "
                            f"groups_from_arrays), not {type(groups).__name__}")
        width, height = ck.integer(width, "width"), ck.integer(height, "height")
        margin, threshold = ck.integer(margin, "margin"), ck.integer(threshold, "threshold")
        ck.in_range(function, "width", width, 1, MAX_SIDE)
        ck.in_range(function, "height", height, 1, MAX_SIDE)
        ck.in_range(function, "margin", margin, 1, MARGINS)
        ck.in_range(function, "threshold", threshold, 1, THRESHOLDS)
        self.groups, self.width, self.height = groups, width, height
        self.margin, self.threshold = margin, threshold
        # select_109 on an empty frame checks the table against the mask
        # size with the C call's own rules, and names what breaks them.
        empty = np.zeros((height, width), np.uint8)
        select_109(empty, empty, groups, margin, threshold)
        pixels = groups._pixels_for(width, height, function)
        offsets, members = groups.group_offsets, groups.group_members
        # The sweep keeps the addresses: hold the table's own (read-only)
        # arrays for as long as it lives.
        self._keep = (pixels, offsets, members)
        lib = _library()
        self._handle = lib.nailsweep_open(width, height, ck.pointer(pixels), len(pixels),
                                          ck.pointer(offsets), ck.pointer(members), len(members),
                                          margin, threshold)
        if not self._handle:
            raise MemoryError("the sweep could not be set up (out of memory)")
        self._lib = lib
        self._selection = np.zeros(SELECTION_BYTES, np.uint8)

    def add(self, mask, confidence, truth):
        """Adds one frame: mask and confidence uint8 (height, width) as
        select_109 takes them (only 1 is a nail pixel), truth a bool or uint8
        array of the same shape, nonzero = nail (as nailscope reads a truth
        PNG). Returns the groups selected at the run's own setting."""
        mask = ck.array(mask, "mask", np.uint8, ndim=2)
        confidence = ck.array(confidence, "confidence", np.uint8, ndim=2)
        if not isinstance(truth, np.ndarray):
            raise TypeError(f"truth must be a numpy.ndarray, not {type(truth).__name__}")
        for name, arr in (("mask", mask), ("confidence", confidence), ("truth", truth)):
            if arr.shape != (self.height, self.width):
                raise ValueError(f"{name} has shape {arr.shape}, must be ({self.height}, {self.width})")
        if truth.dtype != np.bool_ and truth.dtype != np.uint8:
            raise TypeError(f"truth has dtype {truth.dtype}, must be bool or uint8 (nonzero = nail)")
        truth01 = np.ascontiguousarray(truth != 0).view(np.uint8)
        selected, _ = select_109(mask, confidence, self.groups, self.margin, self.threshold)
        if self._lib.nailsweep_add(self._handle, ck.pointer(mask), ck.pointer(confidence),
                                   ck.pointer(truth01), ck.pointer(self._selection)) != 0:
            raise RuntimeError("nailsweep_add refused its arguments")
        if bytes(self._selection) != selection_bytes(selected):
            raise RuntimeError(f"the sweep's selection at margin {self.margin}, threshold {self.threshold} "
                               f"differs from select_109's; the table would be wrong (please report this)")
        return selected

    @property
    def frames(self):
        return int(self._lib.nailsweep_cells(self._handle, None))

    @property
    def cells(self):
        """uint64 (8, 255, 4): [margin - 1, threshold - 1] = selected,
        admissible, unsafe, missed (COLUMNS), summed over the frames."""
        out = np.zeros((MARGINS, THRESHOLDS, len(COLUMNS)), np.uint64)
        self._lib.nailsweep_cells(self._handle, ck.pointer(out))
        return out

    def cell(self, margin, threshold):
        """One setting's totals as a dict of COLUMNS."""
        margin, threshold = ck.integer(margin, "margin"), ck.integer(threshold, "threshold")
        ck.in_range("Sweep.cell", "margin", margin, 1, MARGINS)
        ck.in_range("Sweep.cell", "threshold", threshold, 1, THRESHOLDS)
        return dict(zip(COLUMNS, (int(v) for v in self.cells[margin - 1, threshold - 1])))

    def _text(self, json):
        size = self._lib.nailsweep_text(self._handle, json, None, 0)
        buffer = ctypes.create_string_buffer(size)
        self._lib.nailsweep_text(self._handle, json, buffer, size)
        return buffer.raw[:size].decode("ascii")

    def csv(self):
        """The table exactly as nailscope writes sweep.csv."""
        return self._text(0)

    def json_lines(self):
        """The table exactly as nailscope writes sweep.jsonl (with --json)."""
        return self._text(1)

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._lib.nailsweep_close(handle)

    def __del__(self):
        self.close()

    def __repr__(self):
        return (f"Sweep({self.width}x{self.height}, {self.frames} frames, "
                f"margin {self.margin}, threshold {self.threshold})")
