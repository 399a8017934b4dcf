"""libfitpick: the 109-group selection, the mask check, the interface
version, and group tables in nailscope's text format or from arrays."""
import os

import numpy as np

from . import _checks as ck
from . import _limits
from ._library import fitpick
from .transforms import MAX_SIDE

GROUP_COUNT = _limits.NAIL_GROUP_COUNT
OFFSET_COUNT = _limits.NAIL_GROUP_OFFSET_COUNT
SELECTION_BYTES = _limits.NAIL_SELECTION_BYTES
POINT_NOT_JUDGED = _limits.NAIL_POINT_NOT_JUDGED
POINT_FITS = _limits.NAIL_POINT_FITS
POINT_DOES_NOT_FIT = _limits.NAIL_POINT_DOES_NOT_FIT
_MAX_TABLE_BYTES = 16 << 20  # nailscope's limit on a group table file


def selection_abi_version():
    """The version of libfitpick's calling interface (1); the package
    refuses a libfitpick of any other when it loads it."""
    return int(fitpick().nail_selection_abi_version())


def mask_valid(mask):
    """Whether every byte of mask (a uint8 array of any shape) is 0 or 1.
    An empty mask is not valid, as the C call answers for length 0."""
    mask = ck.array(mask, "mask", np.uint8)
    return bool(fitpick().nail_mask_valid(ck.pointer(mask), ck.u32(mask.size, "mask.size")))


def _uint32_array(values, name, ndim):
    """The values as a new uint32 array: integers of 0..2^32-1 only."""
    arr = np.asarray(values)
    if arr.size and not np.issubdtype(arr.dtype, np.integer):
        raise TypeError(f"{name} must hold integers, not {arr.dtype}")
    if arr.ndim != ndim:
        raise ValueError(f"{name} has {arr.ndim} dimensions, must have {ndim}")
    if arr.size and (arr.min() < 0 or arr.max() > ck.UINT32_MAX):
        raise ValueError(f"{name} holds values outside 0..{ck.UINT32_MAX}")
    return arr.astype(np.uint32)


def _frozen(arr):
    """A read-only array over an immutable copy of arr's bytes: neither the
    table nor its caller can change what the C call is handed."""
    return np.frombuffer(arr.tobytes(), np.uint32).reshape(arr.shape)


class GroupTable:
    """109 groups of points, fixed once made. points is a uint32 array
    (point_count, 2) of (x, y) positions, group_offsets 110 uint32 offsets
    into group_members, group_members the point ids of group after group:
    group i is group_members[group_offsets[i]:group_offsets[i + 1]].

    The table keeps its own copies, read-only; its attributes cannot be
    set. The arrays' rules (offsets from 0 rising strictly to the member
    count, ids below the point count, points inside the mask) are checked
    by select_109, in the C call's order. The positions become the pixel
    indices y * width + x of the mask they are used with, once per mask
    size."""

    __slots__ = ("_points", "_offsets", "_members", "_sized")

    def __init__(self, points, group_offsets, group_members):
        pts = _uint32_array(points, "points", 2)
        if pts.shape[1] != 2 and pts.size:
            raise ValueError(f"points has shape {pts.shape}, must be (point_count, 2)")
        offsets = _uint32_array(group_offsets, "group_offsets", 1)
        if offsets.size != OFFSET_COUNT:
            raise ValueError(f"group_offsets holds {offsets.size} entries, must hold {OFFSET_COUNT}")
        members = _uint32_array(group_members, "group_members", 1)
        for name, value in (("_points", _frozen(pts.reshape(-1, 2))), ("_offsets", _frozen(offsets)),
                            ("_members", _frozen(members)), ("_sized", None)):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"a GroupTable cannot be changed ({name}); make a new one "
                             "(groups_from_arrays, groups_from_points, load_groups)")

    __delattr__ = __setattr__

    def __reduce__(self):
        return GroupTable, (self._points, self._offsets, self._members)

    @property
    def points(self):
        """The (x, y) positions, uint32 (point_count, 2), read-only."""
        return self._points

    @property
    def group_offsets(self):
        """The 110 offsets into group_members, uint32, read-only."""
        return self._offsets

    @property
    def group_members(self):
        """The point ids of group after group, uint32, read-only."""
        return self._members

    @property
    def point_count(self):
        return len(self._points)

    @property
    def member_count(self):
        return len(self._members)

    def group(self, i):
        """The (x, y) points of group i, in table order."""
        ids = self._members[self._offsets[i]:self._offsets[i + 1]]
        return [tuple(int(v) for v in self._points[p]) for p in ids]

    def __len__(self):
        return GROUP_COUNT

    def __repr__(self):
        return f"GroupTable({self.point_count} points, {self.member_count} members)"

    def _pixels_for(self, width, height, function):
        """The point_pixels of a width x height mask, checked against every
        table rule of the C call in its order; remembered for the last size,
        and only once every rule has passed."""
        sized = self._sized
        if sized is not None and sized[0] == (width, height):
            return sized[1]
        pixels = _checked_pixels(self, width, height, function)
        if ck.binding_checks():
            object.__setattr__(self, "_sized", ((width, height), pixels))
        return pixels


def groups_from_arrays(points, group_offsets, group_members):
    """A table from its three arrays: points (point_count, 2) of (x, y),
    110 group offsets, and the member point ids (copied once, as uint32).
    Their rules are checked by select_109, as the C call checks them."""
    return GroupTable(points, group_offsets, group_members)


class _Builder:
    """Identical positions share one point id, in order of first appearance,
    so that each is judged once per call."""

    def __init__(self):
        self.ids = {}
        self.points = []
        self.groups = [None] * GROUP_COUNT

    def point(self, x, y):
        key = (x, y)
        if key not in self.ids:
            self.ids[key] = len(self.points)
            self.points.append(key)
        return self.ids[key]

    def table(self):
        offsets = [0]
        members = []
        for group in self.groups:
            members.extend(group)
            offsets.append(len(members))
        return GroupTable(np.array(self.points, np.uint32).reshape(-1, 2), np.array(offsets, np.uint32),
                          np.array(members, np.uint32))


def groups_from_points(groups):
    """A table from a sequence of 109 groups, each a non-empty sequence of
    (x, y) positions (column, row from the top left)."""
    groups = list(groups)
    if len(groups) != GROUP_COUNT:
        raise ValueError(f"groups holds {len(groups)} groups, must hold {GROUP_COUNT}")
    builder = _Builder()
    for i, group in enumerate(groups):
        ids = []
        for point in group:
            try:
                x, y = point
            except (TypeError, ValueError):
                raise ValueError(f"group {i}: {point!r} is not an (x, y) pair") from None
            x, y = ck.integer(x, f"group {i}: x"), ck.integer(y, f"group {i}: y")
            if not (0 <= x <= ck.UINT32_MAX and 0 <= y <= ck.UINT32_MAX):
                raise ValueError(f"group {i}: point {x},{y} has a negative or too large coordinate")
            ids.append(builder.point(x, y))
        if not ids:
            raise ValueError(f"group {i} has no points")
        builder.groups[i] = ids
    return builder.table()


def _decimal(text, maximum):
    """A plain decimal number (digits only) up to maximum, else None."""
    if not text or not text.isdigit() or not text.isascii():
        return None
    value = int(text)
    return value if value <= maximum else None


def _shown(text):
    text = text[:40] + (b"..." if len(text) > 40 else b"")
    return "".join(chr(c) if 0x20 <= c < 0x7F else f"\\x{c:02X}" for c in text)


def load_groups(path):
    """A group table from a file in nailscope's text format: one group per
    line, "GROUP: X,Y X,Y ..."; GROUP 0..108, each exactly once; '#' starts
    a comment; blank lines are skipped. Raises ValueError naming the file,
    the line and the problem."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read(_MAX_TABLE_BYTES + 1)
    if not data:
        raise ValueError(f"{path}: group table is empty")
    if len(data) > _MAX_TABLE_BYTES:
        raise ValueError(f"{path}: group table is larger than {_MAX_TABLE_BYTES} bytes")
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        raise ValueError(f"{path}: is UTF-16 text (it starts with a UTF-16 byte-order mark); "
                         "save it as UTF-8 or ASCII")
    if b"\0" in data:
        raise ValueError(f"{path}: not a text file")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    builder = _Builder()
    seen = [0] * GROUP_COUNT
    for number, raw in enumerate(data.split(b"\n"), 1):
        def error(problem):
            return ValueError(f"{path}:{number}: {problem}")
        line = raw.split(b"#", 1)[0].strip(b" \t\r")
        if not line:
            continue
        head, colon, rest = line.partition(b":")
        if not colon:
            raise error(f"expected \"GROUP: x,y ...\", found '{_shown(line)}'")
        head = head.strip(b" \t\r")
        group = _decimal(head.decode("latin-1"), GROUP_COUNT - 1)
        if group is None:
            raise error(f"group number '{_shown(head)}' is not one of 0..{GROUP_COUNT - 1}")
        if seen[group]:
            raise error(f"group {group} already given on line {seen[group]}")
        seen[group] = number
        ids = []
        for token in rest.replace(b"\t", b" ").split(b" "):
            if not token:
                continue
            xs, comma, ys = token.decode("latin-1").partition(",")
            x, y = _decimal(xs, ck.UINT32_MAX), _decimal(ys, ck.UINT32_MAX)
            if not comma or x is None or y is None:
                raise error(f"expected a point x,y, found '{_shown(token)}'")
            ids.append(builder.point(x, y))
        if not ids:
            raise error("group has no points")
        builder.groups[group] = ids
    missing = [str(g) for g in range(GROUP_COUNT) if not seen[g]]
    if missing:
        raise ValueError(f"{path}: {len(missing)} of the {GROUP_COUNT} groups missing: " + " ".join(missing[:10]) +
                         (" ..." if len(missing) > 10 else ""))
    return builder.table()


def _checked_pixels(table, width, height, function):
    """nail_select_109's table rules, in its order; the point pixels."""
    offsets, members = table.group_offsets, table.group_members
    if table.point_count > width * height:
        ck.refuse(function, "groups", f"the table has {table.point_count} points, more than the "
                  f"{width * height} pixels of the mask")
    if table.member_count == 0:
        ck.refuse(function, "groups", "the table has no members")
    if offsets[0] != 0:
        ck.refuse(function, "groups", f"group_offsets[0] is {offsets[0]}, must be 0")
    if offsets[GROUP_COUNT] != table.member_count:
        ck.refuse(function, "groups", f"group_offsets[{GROUP_COUNT}] is {offsets[GROUP_COUNT]}, must be "
                  f"the member count {table.member_count}")
    wide = offsets.astype(np.int64)
    bad = (wide[1:] <= wide[:-1]) | (wide[1:] > table.member_count)
    if bad.any():
        k = int(np.argmax(bad)) + 1
        ck.refuse(function, "groups", f"group_offsets[{k}] is {offsets[k]}, must be above "
                  f"group_offsets[{k - 1}] ({offsets[k - 1]}) and at most {table.member_count}: "
                  f"group {k - 1} would be empty or reach past the members")
    x = table.points[:, 0].astype(np.uint64)
    y = table.points[:, 1].astype(np.uint64)
    outside = (x >= width) | (y >= height)
    if outside.any():
        k = int(np.argmax(outside))
        ck.refuse(function, "groups", f"point {k} at {int(x[k])},{int(y[k])} lies outside the "
                  f"{width}x{height} mask")
        # Unchecked (tests only): hand over what the C call must refuse.
        pixels = np.full(table.point_count, width * height, np.uint32)
    else:
        pixels = (y * np.uint64(width) + x).astype(np.uint32)
    if members.size and int(members.max()) >= table.point_count:
        k = int(np.argmax(members >= table.point_count))
        ck.refuse(function, "groups", f"group_members[{k}] is {members[k]}, must be below the point "
                  f"count {table.point_count}")
    pixels.setflags(write=False)
    return pixels


def select_109(mask, confidence, groups, margin, threshold, out=None):
    """The groups of `groups` (a GroupTable) whose every point has a
    (2 * margin + 1)-pixel square inside the mask in which every pixel has
    mask 1 and confidence >= threshold.

    mask, confidence: uint8 (height, width). Returns (selected, point_state):
    the sorted list of selected group numbers, and a uint8 array with the
    verdict on each point in table order (0 not judged, 1 fits, 2 does not
    fit). out: a uint8 array of point_count entries for point_state, or None."""
    function = "nail_select_109"
    mask = ck.array(mask, "mask", np.uint8, ndim=2)
    confidence = ck.array(confidence, "confidence", np.uint8, ndim=2)
    if confidence.shape != mask.shape:
        raise ValueError(f"confidence has shape {confidence.shape}, must be the mask's {mask.shape}")
    if not isinstance(groups, GroupTable):
        raise TypeError(f"groups must be a GroupTable (load_groups, groups_from_points, "
                        f"groups_from_arrays), not {type(groups).__name__}")
    margin = ck.integer(margin, "margin")
    threshold = ck.integer(threshold, "threshold")
    height, width = mask.shape
    ck.in_range(function, "mask", height, 1, MAX_SIDE, "the mask's height")
    ck.in_range(function, "mask", width, 1, MAX_SIDE, "the mask's width")
    ck.in_range(function, "margin", margin, _limits.NAIL_MARGIN_MIN, _limits.NAIL_MARGIN_MAX)
    if groups.point_count == 0:
        ck.refuse(function, "groups", "the table has no points")
    ck.in_range(function, "threshold", threshold, _limits.NAIL_THRESHOLD_MIN, _limits.NAIL_THRESHOLD_MAX)
    pixels = groups._pixels_for(width, height, function)
    if out is None:
        point_state = np.empty(groups.point_count, np.uint8)
    else:
        point_state = ck.output(out, "out", np.uint8, (groups.point_count,),
                                (("mask", mask), ("confidence", confidence)))
    selection = np.zeros(SELECTION_BYTES, np.uint8)
    # Every array handed over is the table's own, held here for the call.
    offsets, members = groups.group_offsets, groups.group_members
    code = fitpick().nail_select_109(
        ck.pointer(mask), ck.pointer(confidence), width, height, ck.pointer(pixels),
        ck.u32(len(pixels), "point_count"), ck.pointer(offsets), ck.pointer(members),
        ck.u32(len(members), "member_count"),
        ck.u32(margin, "margin"), ck.u32(threshold, "threshold"), ck.pointer(point_state),
        ck.pointer(selection))
    if code != 0:
        raise ck.NailError(code, function, "the arguments or the group table were refused")
    bits = np.unpackbits(selection, bitorder="little")[:GROUP_COUNT]
    return np.flatnonzero(bits).tolist(), point_state


def selection_bytes(selected):
    """The 14 bytes nail_select_109 writes for these group numbers: group i
    is bit i % 8 (1 the least significant) of byte i // 8."""
    result = bytearray(SELECTION_BYTES)
    for group in selected:
        group = ck.integer(group, "selected group")
        if not 0 <= group < GROUP_COUNT:
            raise ValueError(f"group {group} is not one of 0..{GROUP_COUNT - 1}")
        result[group // 8] |= 1 << (group % 8)
    return bytes(result)
