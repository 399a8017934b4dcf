"""mask_valid, selection_abi_version, group tables and select_109 against
the plain C reference, with every refusal also held against the C code."""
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


def test_groups_from_points_refusals():
    with pytest.raises(ValueError, match="must hold 109"):
        nailpipe.groups_from_points([[(1, 1)]] * 108)
    with pytest.raises(ValueError, match="group 4 has no points"):
        nailpipe.groups_from_points([[(1, 1)]] * 4 + [[]] + [[(1, 1)]] * 104)
    with pytest.raises(ValueError, match="not an \\(x, y\\) pair"):
        nailpipe.groups_from_points([[(1, 1, 1)]] * 109)
    with pytest.raises(TypeError, match="x must be an integer"):
        nailpipe.groups_from_points([[(1.5, 1)]] * 109)
    with pytest.raises(TypeError, match="GroupTable"):
        nailpipe.select_109(np.ones((9, 9), np.uint8), np.ones((9, 9), np.uint8), [[(4, 4)]] * 109, 1, 1)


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
