"""mask_valid, selection_abi_version, group tables and select_109 against
the plain C reference, with every refusal also held against the C code."""
import pickle
import sys

import numpy as np
import pytest

import nailpipe
from conftest import ptr, same_code


def test_abi_version_and_mask_valid():
    assert nailpipe.selection_abi_version() == 1
    cases = [([0, 1, 0, 1], True), ([0, 1, 2, 1], False), ([1], True), ([0], True), ([2], False),
             ([128], False), ([255], False), ([], False)]
    for values, valid in cases:
        assert nailpipe.mask_valid(np.array(values, np.uint8)) is valid, values
    assert nailpipe.mask_valid(np.array([[0, 1], [1, 1]], np.uint8)) is True
    with pytest.raises(TypeError, match="dtype int8"):
        nailpipe.mask_valid(np.zeros(4, np.int8))
    with pytest.raises(ValueError, match="C-contiguous"):
        nailpipe.mask_valid(np.zeros((4, 4), np.uint8)[:, 1])
    with pytest.raises(TypeError, match="mask is None"):
        nailpipe.mask_valid(None)


def random_scene(seed, width=200, height=120):
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), np.uint8)
    for _ in range(6):
        x, y, r = rng.integers(0, width), rng.integers(0, height), rng.integers(8, 40)
        yy, xx = np.ogrid[:height, :width]
        mask[(xx - x) ** 2 + (yy - y) ** 2 < r * r] = 1
    confidence = (mask * rng.integers(100, 256, mask.shape)).astype(np.uint8)
    groups = [[(int(rng.integers(0, width)), int(rng.integers(0, height))) for _ in range(rng.integers(1, 6))]
              for _ in range(109)]
    groups[5] = groups[5] + groups[5][:1] + groups[3]  # repeats within and across groups
    return mask, confidence, nailpipe.groups_from_points(groups)


@pytest.mark.parametrize("seed,margin,threshold", [(1, 1, 1), (2, 4, 128), (3, 8, 255), (4, 2, 200)])
def test_select_matches_reference(ref, seed, margin, threshold):
    mask, confidence, table = random_scene(seed)
    selected, state = nailpipe.select_109(mask, confidence, table, margin, threshold)
    pixels = (table.points[:, 1] * mask.shape[1] + table.points[:, 0]).astype(np.uint32)
    want_state = np.empty(table.point_count, np.uint8)
    want_sel = np.empty(14, np.uint8)
    assert ref.ref_select_109(ptr(mask), ptr(confidence), mask.shape[1], mask.shape[0], ptr(pixels),
                              table.point_count, ptr(table.group_offsets), ptr(table.group_members),
                              table.member_count, margin, threshold, ptr(want_state), ptr(want_sel)) == 0
    assert nailpipe.selection_bytes(selected) == want_sel.tobytes()
    assert selected == sorted(selected)
    np.testing.assert_array_equal(state, want_state)


def test_point_state_written_in_place_and_selection_bytes():
    mask, confidence, table = random_scene(9)
    out = np.full(table.point_count, 77, np.uint8)
    selected, state = nailpipe.select_109(mask, confidence, table, 3, 100, out=out)
    assert state is out and set(np.unique(out)) <= {0, 1, 2}
    example = nailpipe.selection_bytes([0, 8, 13, 108])
    assert example[0] == 0x01 and example[1] == 0x21 and example[13] == 0x10 and sum(example) == 0x32
    assert nailpipe.selection_bytes(range(109))[:13] == b"\xff" * 13
    assert nailpipe.selection_bytes(range(109))[13] == 0x1F
    with pytest.raises(ValueError, match="109"):
        nailpipe.selection_bytes([109])


def write(tmp_path, text, name="groups.txt"):
    path = tmp_path / name
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


FULL = "".join(f"{g}: {g},{g + 1} 5,5\n" for g in range(109))


def test_load_groups_reads_nailscope_format(tmp_path):
    text = "# a comment\n\n" + FULL.replace("0: 0,1 5,5", "0:\t0,1  5,5   # inside\r")
    table = nailpipe.load_groups(write(tmp_path, b"\xef\xbb\xbf" + text.encode()))
    assert table.group(0) == [(0, 1), (5, 5)] and table.group(108) == [(108, 109), (5, 5)]
    # identical positions share one point id
    assert table.point_count == 110 and table.member_count == 218
    assert table.group_members[1] == table.group_members[3]


@pytest.mark.parametrize("text,message", [
    (FULL.replace("3: 3,4 5,5\n", ""), "1 of the 109 groups missing: 3"),
    (FULL + "3: 1,1\n", "groups.txt:110: group 3 already given on line 4"),
    (FULL.replace("3: 3,4", "3: 3;4"), "groups.txt:4: expected a point x,y, found '3;4'"),
    (FULL.replace("3: 3,4 5,5", "3:"), "groups.txt:4: group has no points"),
    (FULL.replace("3: ", "3 "), "expected \"GROUP: x,y ...\""),
    (FULL.replace("3: ", "109: "), "group number '109' is not one of 0..108"),
    (FULL.replace("3: 3,4", "3: -3,4"), "expected a point x,y, found '-3,4'"),
    ("\xff\xfe".encode("latin-1") + FULL.encode("utf-16-le"), "UTF-16"),
    (FULL.encode() + b"\0", "not a text file"),
    ("", "empty"),
])
def test_load_groups_refusals(tmp_path, text, message):
    with pytest.raises(ValueError) as caught:
        nailpipe.load_groups(write(tmp_path, text))
    assert message in str(caught.value)


U32 = 2 ** 32


# (call, exception, message text): every refusal of the table makers.
TABLE_REFUSALS = [
    (lambda: nailpipe.groups_from_points([[(1, 1)]] * 108), ValueError, "must hold 109"),
    (lambda: nailpipe.groups_from_points([[(1, 1)]] * 4 + [[]] + [[(1, 1)]] * 104), ValueError, "group 4 has no points"),
    (lambda: nailpipe.groups_from_points([[(1, 1, 1)]] * 109), ValueError, "not an \\(x, y\\) pair"),
    (lambda: nailpipe.groups_from_points([[(1.5, 1)]] * 109), TypeError, "x must be an integer"),
    (lambda: nailpipe.groups_from_points([[(U32, 1)]] * 109), ValueError, "negative or too large"),
    (lambda: nailpipe.groups_from_points([[(1, -1)]] * 109), ValueError, "negative or too large"),
    (lambda: nailpipe.groups_from_points([[(-1, 1)]] * 109), ValueError, "negative or too large"),
    (lambda: nailpipe.groups_from_points([[(1, U32)]] * 109), ValueError, "negative or too large"),
    (lambda: nailpipe.groups_from_arrays([(4.0, 4.0)], range(110), [0] * 109), TypeError, "points must hold integers"),
    (lambda: nailpipe.groups_from_arrays([(4, 4, 4)], range(110), [0] * 109), ValueError, "must be \\(point_count, 2\\)"),
    (lambda: nailpipe.groups_from_arrays([4, 4], range(110), [0] * 109), ValueError, "points has 1 dimensions"),
    (lambda: nailpipe.groups_from_arrays([(U32, 4)], range(110), [0] * 109), ValueError, "points holds values outside"),
    (lambda: nailpipe.groups_from_arrays([(-1, 4)], range(110), [0] * 109), ValueError, "points holds values outside"),
    (lambda: nailpipe.groups_from_arrays([(4, 4)], range(109), [0] * 108), ValueError, "holds 109 entries, must hold 110"),
    (lambda: nailpipe.groups_from_arrays([(4, 4)], np.arange(110).reshape(2, 55), [0] * 109), ValueError, "group_offsets has 2 dimensions"),
    (lambda: nailpipe.groups_from_arrays([(4, 4)], range(110), [[0]] * 109), ValueError, "group_members has 2 dimensions"),
    (lambda: nailpipe.groups_from_arrays([(4, 4)], range(110), [0.0] * 109), TypeError, "group_members must hold integers"),
    (lambda: nailpipe.groups_from_arrays("4,4", range(110), [0] * 109), TypeError, "points must hold integers"),
    (lambda: nailpipe.groups_from_arrays(None, range(110), [0] * 109), TypeError, "points must hold integers"),
]


@pytest.mark.parametrize("call,error,text", TABLE_REFUSALS)
def test_table_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_largest_coordinate_is_taken_and_then_lies_outside():
    table = nailpipe.groups_from_points([[(U32 - 1, U32 - 1)]] * 109)
    assert table.points.tolist() == [[U32 - 1, U32 - 1]]
    error = same_code(lambda: nailpipe.select_109(M, M, table, 1, 1), -1)
    assert f"point 0 at {U32 - 1},{U32 - 1} lies outside" in str(error)


def test_table_is_fixed_once_made():
    points = np.array([[4, 4], [5, 5]], np.uint32)
    table = nailpipe.groups_from_arrays(points, np.arange(110), np.zeros(109, np.uint32))
    points[0] = 0  # the table keeps its own copy
    assert table.points[0].tolist() == [4, 4]
    assert nailpipe.select_109(M, M, table, 1, 1)[0] == list(range(109))
    for name in ("_sized", "anything"):
        with pytest.raises(AttributeError, match="cannot be changed"):
            setattr(table, name, None)
    for arr in (table.points, table.group_offsets, table.group_members):
        with pytest.raises(ValueError, match="read-only"):
            arr[0] = 0
        with pytest.raises(ValueError, match="WRITEABLE"):
            arr.setflags(write=True)
    assert nailpipe.select_109(M, M, table, 1, 1)[0] == list(range(109))
    copy = pickle.loads(pickle.dumps(table))
    assert copy.points.tolist() == table.points.tolist() and copy.member_count == 109


@pytest.mark.parametrize("name,value", [
    ("points", np.zeros((4000, 2), np.uint32)),  # every point at 0, 0: none fits
    ("group_members", np.zeros(4000, np.uint32)),
    ("group_offsets", np.arange(110, dtype=np.uint32) * 36),
])
def test_a_table_hands_c_only_what_it_holds(name, value):
    # A table once used keeps the pixel indices of its mask size; an array
    # replaced afterwards must never reach C beside them (a read past the
    # old indices, or groups selected that the table no longer holds).
    mask, confidence = np.ones((64, 64), np.uint8), np.full((64, 64), 255, np.uint8)
    table = nailpipe.groups_from_points([[(32, 32)]] * 109)
    assert len(nailpipe.select_109(mask, confidence, table, 2, 1)[0]) == 109
    refused = False
    try:
        setattr(table, name, value)
    except AttributeError as error:
        refused = "cannot be changed" in str(error)
    fresh = nailpipe.groups_from_arrays(table.points, table.group_offsets, table.group_members)
    assert nailpipe.select_109(mask, confidence, table, 2, 1)[0] == nailpipe.select_109(mask, confidence, fresh, 2, 1)[0]
    assert refused


def test_pixel_indices_follow_the_mask_size():
    # (5, 4) at margin 3 fits where the mask is at least 9 wide and 8 high;
    # its pixel index is 4 * width + 5, so indices kept from another width
    # (41 on a 12-wide mask is (5, 3), whose square leaves the nail) or a
    # check kept from another height would give another answer.
    table = nailpipe.groups_from_points([[(5, 4)]] * 109)
    for shape, count in [((9, 9), 109), ((4, 9), None), ((9, 12), 109), ((9, 8), 0), ((9, 9), 109)]:
        mask = np.zeros(shape, np.uint8)
        mask[1:8, 2:9] = 1
        if count is None:
            error = same_code(lambda: nailpipe.select_109(mask, mask, table, 3, 1), -1)
            assert "point 0 at 5,4 lies outside the 9x4 mask" in str(error)
        else:
            assert len(nailpipe.select_109(mask, mask, table, 3, 1)[0]) == count, shape


def arrays_table(points=None, offsets=None, members=None):
    points = [(4, 4), (5, 5)] if points is None else points
    offsets = list(range(110)) if offsets is None else offsets
    members = [0] * 109 if members is None else members
    return nailpipe.groups_from_arrays(np.array(points), np.array(offsets), np.array(members))


M = np.ones((9, 9), np.uint8)
GOOD = arrays_table()
SELECT_RULES = [
    (lambda: nailpipe.select_109(np.ones((0, 9), np.uint8), np.ones((0, 9), np.uint8), GOOD, 1, 1), "mask", "height is 0"),
    (lambda: nailpipe.select_109(np.ones((1, 4097), np.uint8), np.ones((1, 4097), np.uint8), GOOD, 1, 1), "mask", "width is 4097"),
    (lambda: nailpipe.select_109(np.ones((4097, 1), np.uint8), np.ones((4097, 1), np.uint8), GOOD, 1, 1), "mask", "height is 4097"),
    (lambda: nailpipe.select_109(np.ones((4, 0), np.uint8), np.ones((4, 0), np.uint8), GOOD, 1, 1), "mask", "width is 0"),
    (lambda: nailpipe.select_109(M, M, GOOD, 0, 1), "margin", "margin is 0"),
    (lambda: nailpipe.select_109(M, M, GOOD, 9, 1), "margin", "margin is 9"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 0), "threshold", "threshold is 0"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 256), "threshold", "threshold is 256"),
    (lambda: nailpipe.select_109(M[:1, :1], M[:1, :1], arrays_table(points=[(0, 0), (0, 0)]), 1, 1), "groups", "more than the 1 pixels"),
    (lambda: nailpipe.select_109(M, M, arrays_table(offsets=[1] + list(range(1, 110))), 1, 1), "groups", "group_offsets[0] is 1"),
    (lambda: nailpipe.select_109(M, M, arrays_table(offsets=list(range(109)) + [108]), 1, 1), "groups", "group_offsets[109] is 108"),
    (lambda: nailpipe.select_109(M, M, arrays_table(offsets=[0, 1, 1] + list(range(3, 110)), members=[0] * 109), 1, 1), "groups", "group_offsets[2] is 1"),
    (lambda: nailpipe.select_109(M, M, arrays_table(points=[(4, 4), (1, 9)]), 1, 1), "groups", "point 1 at 1,9 lies outside the 9x9 mask"),
    (lambda: nailpipe.select_109(M, M, arrays_table(points=[(4, 4), (9, 1)]), 1, 1), "groups", "point 1 at 9,1 lies outside"),
    (lambda: nailpipe.select_109(M, M, arrays_table(members=[0] * 108 + [2]), 1, 1), "groups", "group_members[108] is 2"),
]


@pytest.mark.parametrize("call,argument,text", SELECT_RULES)
def test_select_rules_raise_the_c_code(call, argument, text):
    error = same_code(call, -1)
    assert error.argument == argument and text in str(error)


@pytest.mark.parametrize("call,argument,text", SELECT_RULES)
def test_select_c_call_gives_the_same_code(no_prechecks, call, argument, text):
    same_code(call, -1)


def test_select_edges():
    # margin 8 on a 17x17 image: only the centre fits
    full = np.ones((17, 17), np.uint8)
    table = nailpipe.groups_from_points([[(8, 8)]] + [[(7, 8)]] * 108)
    selected, state = nailpipe.select_109(full, full * 255, table, 8, 255)
    assert selected == [0] and state.tolist() == [1, 2]
    # a mask byte of 2 counts as background
    two = full.copy()
    two[0, 0] = 2
    assert nailpipe.select_109(two, full * 255, table, 8, 1)[0] == []


READ_ONLY = np.ones((9, 9), np.uint8)
READ_ONLY.setflags(write=False)

# (call, exception, message text): what select_109 refuses before the C rules.
SELECT_REFUSALS = [
    (lambda: nailpipe.select_109(M, M[:, :8].copy(), GOOD, 1, 1), ValueError, "confidence has shape \\(9, 8\\), must be the mask's \\(9, 9\\)"),
    (lambda: nailpipe.select_109(M, np.ones((8, 9), np.uint8), GOOD, 1, 1), ValueError, "confidence has shape"),
    (lambda: nailpipe.select_109(M, np.ones((3, 27), np.uint8), GOOD, 1, 1), ValueError, "confidence has shape \\(3, 27\\)"),
    (lambda: nailpipe.select_109(M.tolist(), M, GOOD, 1, 1), TypeError, "mask must be a numpy.ndarray"),
    (lambda: nailpipe.select_109(M, b"\1" * 81, GOOD, 1, 1), TypeError, "confidence must be a numpy.ndarray"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1.0, 1), TypeError, "margin must be an integer"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, True), TypeError, "threshold must be an integer"),
    (lambda: nailpipe.select_109(M, M, [[(4, 4)]] * 109, 1, 1), TypeError, "GroupTable"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 1, out=READ_ONLY[0, :2]), ValueError, "out is read-only"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 1, out=np.empty(3, np.uint8)), ValueError, "out has shape"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 1, out=[0, 0]), TypeError, "out must be a numpy.ndarray"),
    (lambda: nailpipe.select_109(M, M, GOOD, 1, 1, out=M[0, :2]), ValueError, "out overlaps mask"),
    (lambda: nailpipe.mask_valid([0, 1]), TypeError, "mask must be a numpy.ndarray"),
    (lambda: nailpipe.mask_valid(b"\0\1"), TypeError, "mask must be a numpy.ndarray"),
    (lambda: nailpipe.selection_bytes([-1]), ValueError, "group -1 is not one of 0..108"),
    (lambda: nailpipe.selection_bytes([1.0]), TypeError, "selected group must be an integer"),
]


@pytest.mark.parametrize("call,error,text", SELECT_REFUSALS)
def test_select_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_read_only_inputs_and_every_mask_side():
    selected, state = nailpipe.select_109(READ_ONLY, READ_ONLY, GOOD, 1, 1)
    assert selected == list(range(109)) and nailpipe.mask_valid(READ_ONLY)
    # one row or one column of 4096: accepted; no square fits
    for shape in [(1, 4096), (4096, 1)]:
        line = np.ones(shape, np.uint8)
        table = nailpipe.groups_from_points([[(shape[1] - 1, shape[0] - 1)]] * 109)
        selected, state = nailpipe.select_109(line, line, table, 1, 1)
        assert selected == [] and state.tolist() == [nailpipe.POINT_DOES_NOT_FIT]
    assert not nailpipe.mask_valid(np.ones((4, 0), np.uint8))


def test_point_states_are_what_c_writes(ref):
    # group 0: a point that fits, then one that does not; group 1: one that
    # does not, then one that no group reaches otherwise (left unjudged)
    table = nailpipe.groups_from_points([[(4, 4), (0, 0)], [(0, 0), (5, 5)]] + [[(4, 4)]] * 107)
    selected, state = nailpipe.select_109(M, M, table, 1, 1)
    pixels = (table.points[:, 1] * 9 + table.points[:, 0]).astype(np.uint32)
    want = np.empty(3, np.uint8)
    assert ref.ref_select_109(ptr(M), ptr(M), 9, 9, ptr(pixels), 3, ptr(table.group_offsets),
                              ptr(table.group_members), table.member_count, 1, 1, ptr(want),
                              ptr(np.empty(14, np.uint8))) == 0
    assert state.tolist() == want.tolist() == [nailpipe.POINT_FITS, nailpipe.POINT_DOES_NOT_FIT,
                                               nailpipe.POINT_NOT_JUDGED]
    assert selected == list(range(2, 109))


def test_mask_longer_than_a_uint32_length_is_refused():
    if sys.maxsize < 2 ** 32:
        pytest.skip("a 32-bit process cannot hold 2^32 + 1 bytes")
    try:
        huge = np.zeros(2 ** 32 + 1, np.uint8)  # pages untouched, so not memory in use
    except MemoryError:
        pytest.skip("no address space for 2^32 + 1 bytes")
    huge[-1] = 7  # passed as a uint32, the length would be 1: "valid"
    with pytest.raises(ValueError, match="mask.size 4294967297 does not fit"):
        nailpipe.mask_valid(huge)


def test_load_groups_reads_up_to_16_mib(tmp_path):
    text = FULL.encode()
    limit = 16 << 20
    exact = text + b"#" * (limit - len(text) - 1) + b"\n"
    assert len(exact) == limit
    assert nailpipe.load_groups(write(tmp_path, exact)).point_count == 110
    with pytest.raises(ValueError, match="larger than 16777216 bytes"):
        nailpipe.load_groups(write(tmp_path, exact + b"\n"))
