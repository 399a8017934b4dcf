"""nv12_rgb, probability_mask and mask_to_camera against the plain C
references, zero-copy outputs, and every refusal, each also held against
the C call's own result code."""
import numpy as np
import pytest

import nailpipe
from conftest import nv12_frame, ptr, same_code


@pytest.mark.parametrize("width,height,stride,out_width,out_height", [
    (64, 48, 64, 64, 48),       # same size
    (640, 480, 640, 320, 240),  # halving
    (2, 4, 2, 7, 7),            # enlarging, accumulated positions
    (62, 30, 80, 17, 9),        # padded rows, odd target
    (1920, 1080, 1920, 320, 320),
])
def test_nv12_rgb_matches_reference(ref, width, height, stride, out_width, out_height):
    nv = nv12_frame(width, height, stride, seed=width)
    got = nailpipe.nv12_rgb(nv, width, height, stride, out_width, out_height)
    want = np.empty((out_height, out_width, 3), np.uint8)
    assert ref.ref_nv12_rgb(ptr(nv), nv.size, width, height, stride, ptr(want), want.size,
                            out_width, out_height) == 0
    assert got.shape == (out_height, out_width, 3) and got.dtype == np.uint8
    np.testing.assert_array_equal(got, want)
    # bytes are taken as they are, too
    np.testing.assert_array_equal(nailpipe.nv12_rgb(nv.tobytes(), width, height, stride,
                                                    out_width, out_height), want)


@pytest.mark.parametrize("shape,scale,zero_point", [
    ((160, 160), 1 / 256, -128),
    ((3, 5, 7), 1 / 255, -128),
    ((1,), 1 / 128, 0),
    ((33, 31), 0.00390625, -100),
])
def test_probability_mask_matches_reference(ref, shape, scale, zero_point):
    rng = np.random.default_rng(7)
    top = int(min(127, zero_point + 1 / scale))
    values = rng.integers(zero_point, top + 1, size=shape).astype(np.int8)
    mask, confidence = nailpipe.probability_mask(values, scale, zero_point)
    want_mask, want_conf = np.empty(values.size, np.uint8), np.empty(values.size, np.uint8)
    assert ref.ref_probability_mask(ptr(values), values.size, zero_point, scale, ptr(want_mask),
                                    ptr(want_conf), values.size) == 0
    assert mask.shape == shape and confidence.shape == shape
    np.testing.assert_array_equal(mask.reshape(-1), want_mask)
    np.testing.assert_array_equal(confidence.reshape(-1), want_conf)


@pytest.mark.parametrize("mask_shape,camera_width,camera_height", [
    ((160, 160), 1280, 720), ((1080, 1920), 320, 320), ((7, 5), 3, 11), ((1, 1), 9, 4), ((3, 2), 3, 3),
])
def test_mask_to_camera_matches_reference(ref, mask_shape, camera_width, camera_height):
    rng = np.random.default_rng(3)
    mask = (rng.random(mask_shape) < 0.8).astype(np.uint8)
    confidence = rng.integers(0, 256, mask_shape, dtype=np.uint8)
    got_mask, got_conf = nailpipe.mask_to_camera(mask, confidence, camera_width, camera_height)
    count = camera_width * camera_height
    want_mask, want_conf = np.empty(count, np.uint8), np.empty(count, np.uint8)
    assert ref.ref_mask_to_camera(ptr(mask), ptr(confidence), mask.size, mask_shape[1], mask_shape[0],
                                  ptr(want_mask), ptr(want_conf), count, camera_width, camera_height) == 0
    assert got_mask.shape == (camera_height, camera_width)
    np.testing.assert_array_equal(got_mask.reshape(-1), want_mask)
    np.testing.assert_array_equal(got_conf.reshape(-1), want_conf)


def test_outputs_are_written_in_place():
    nv = nv12_frame(64, 48, 64)
    backing = np.full((3, 24, 32, 3), 7, np.uint8)
    out = backing[1]  # a contiguous view into a larger buffer
    assert nailpipe.nv12_rgb(nv, 64, 48, 64, 32, 24, out=out) is out
    np.testing.assert_array_equal(out, nailpipe.nv12_rgb(nv, 64, 48, 64, 32, 24))
    assert (backing[0] == 7).all() and (backing[2] == 7).all()

    values = np.zeros((4, 6), np.int8)
    pair = (np.empty((4, 6), np.uint8), np.empty((4, 6), np.uint8))
    mask, confidence = nailpipe.probability_mask(values, 1 / 256, -128, out=pair)
    assert mask is pair[0] and confidence is pair[1]
    assert (mask == 1).all() and (confidence == 127).all()

    camera = (np.empty((8, 12), np.uint8), np.empty((8, 12), np.uint8))
    got = nailpipe.mask_to_camera(mask, confidence, 12, 8, out=camera)
    assert got[0] is camera[0] and got[1] is camera[1]
    assert got[0].ctypes.data == camera[0].ctypes.data and (got[1] == 127).all()


GOOD_NV12 = nv12_frame(8, 4, 8)
VALUES = np.zeros((2, 3), np.int8)
MASK = np.ones((2, 3), np.uint8)


def read_only(shape):
    arr = np.zeros(shape, np.uint8)
    arr.setflags(write=False)
    return arr


@pytest.mark.parametrize("call,error,text", [
    (lambda: nailpipe.nv12_rgb(None, 8, 4, 8, 4, 2), TypeError, "nv12 is None"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12.astype(np.int16), 8, 4, 8, 4, 2), TypeError, "dtype int16"),
    (lambda: nailpipe.nv12_rgb(np.zeros(96, np.uint8)[::2], 8, 4, 8, 4, 2), ValueError, "C-contiguous"),
    (lambda: nailpipe.nv12_rgb(list(GOOD_NV12), 8, 4, 8, 4, 2), TypeError, "bytes-like"),
    (lambda: nailpipe.nv12_rgb(memoryview(np.zeros(12, np.float32)), 8, 4, 8, 4, 2), TypeError, "format"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12, 8.0, 4, 8, 4, 2), TypeError, "width must be an integer"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12, 8, 4, 8, 4, 2, out=np.empty((2, 4, 3), np.int8)), TypeError, "out has dtype"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12, 8, 4, 8, 4, 2, out=np.empty((2, 4, 4), np.uint8)), ValueError, "shape"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12, 8, 4, 8, 4, 2, out=np.empty((2, 5, 3), np.uint8)[:, :4]), ValueError, "C-contiguous"),
    (lambda: nailpipe.probability_mask(VALUES.astype(np.uint8), 1 / 256, -128), TypeError, "values has dtype uint8"),
    (lambda: nailpipe.probability_mask(np.zeros((3, 4), np.int8).T, 1 / 256, -128), ValueError, "values is not C-contiguous"),
    (lambda: nailpipe.probability_mask(VALUES, "0.1", -128), TypeError, "scale must be a real number"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, -128.0), TypeError, "zero_point must be an integer"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, -128, out=np.empty((2, 3), np.uint8)), TypeError, "pair"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, -128, out=(np.empty((2, 3), np.uint8), np.empty((3, 2), np.uint8))), ValueError, "confidence has shape"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK[:, :2].copy(), 4, 4), ValueError, "confidence has shape"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK.reshape(3, 2).copy(), 4, 4), ValueError, "confidence has shape \\(3, 2\\)"),
    (lambda: nailpipe.mask_to_camera(MASK.reshape(-1), MASK.reshape(-1), 4, 4), ValueError, "dimensions"),
    (lambda: nailpipe.mask_to_camera(MASK, None, 4, 4), TypeError, "confidence is None"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK.astype(bool), 4, 4), TypeError, "dtype bool"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK.copy(), 4, 4, out=(MASK, np.empty((4, 4), np.uint8))), ValueError, "shape"),
    (lambda: nailpipe.nv12_rgb(GOOD_NV12, 8, 4, 8, 4, 2, out=read_only((2, 4, 3))), ValueError, "out is read-only"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, -128, out=(np.empty((2, 3), np.uint8), read_only((2, 3)))), ValueError, "confidence is read-only"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK, 4, 4, out=(read_only((4, 4)), np.empty((4, 4), np.uint8))), ValueError, "camera_mask is read-only"),
    (lambda: nailpipe.nv12_rgb("x" * 48, 8, 4, 8, 4, 2), TypeError, "nv12 must be bytes-like"),
    (lambda: nailpipe.nv12_rgb(48, 8, 4, 8, 4, 2), TypeError, "nv12 must be bytes-like"),
    (lambda: nailpipe.probability_mask(VALUES.tolist(), 0.1, -128), TypeError, "values must be a numpy.ndarray"),
    (lambda: nailpipe.probability_mask(VALUES.tobytes(), 0.1, -128), TypeError, "values must be a numpy.ndarray"),
    (lambda: nailpipe.mask_to_camera(MASK.tolist(), MASK, 4, 4), TypeError, "mask must be a numpy.ndarray"),
    (lambda: nailpipe.mask_to_camera(MASK, memoryview(MASK), 4, 4), TypeError, "confidence must be a numpy.ndarray"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK, 4, 4, out=(1, 2)), TypeError, "camera_mask must be a numpy.ndarray"),
])
def test_refusals_name_the_argument(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_read_only_inputs_are_taken():
    nv = GOOD_NV12.copy()
    nv.setflags(write=False)
    np.testing.assert_array_equal(nailpipe.nv12_rgb(nv, 8, 4, 8, 4, 2), nailpipe.nv12_rgb(GOOD_NV12, 8, 4, 8, 4, 2))
    values = VALUES.copy()
    values.setflags(write=False)
    mask, confidence = nailpipe.probability_mask(values, 1 / 256, -128)
    assert (mask == 1).all() and (confidence == 127).all()
    camera = nailpipe.mask_to_camera(read_only((2, 3)), read_only((2, 3)), 4, 4)
    assert camera[0].shape == (4, 4) and camera[0].flags.writeable


def test_overlapping_outputs_are_refused():
    both = np.empty((2, 3), np.uint8)
    with pytest.raises(ValueError, match="confidence overlaps mask"):
        nailpipe.probability_mask(VALUES, 0.1, -128, out=(both, both))
    with pytest.raises(ValueError, match="camera_mask overlaps mask"):
        nailpipe.mask_to_camera(MASK, MASK.copy(), 3, 2, out=(MASK, np.empty((2, 3), np.uint8)))


NV = nv12_frame(4096, 2, 16384)


# (call, code, argument, message text): the rules of each C call, in its order.
RULES = [
    (lambda: nailpipe.nv12_rgb(NV, 0, 2, 8, 1, 1), -1, "width", "width is 0, must lie in 2..4096"),
    (lambda: nailpipe.nv12_rgb(NV, 4098, 2, 16384, 1, 1), -1, "width", "4098"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 1, 8, 1, 1), -1, "height", "height is 1"),
    (lambda: nailpipe.nv12_rgb(NV, 7, 2, 8, 1, 1), -1, "width", "must be even"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 3, 8, 1, 1), -1, "height", "must be even"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 2, 7, 1, 1), -1, "stride", "at least the width 8"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 2, 16385, 1, 1), -1, "stride", "at most 16384"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 2, 8, 0, 1), -1, "out_width", "out_width is 0"),
    (lambda: nailpipe.nv12_rgb(NV, 8, 2, 8, 1, 4097), -1, "out_height", "4097"),
    (lambda: nailpipe.nv12_rgb(NV[:23], 8, 2, 8, 1, 1), -2, "nv12", "holds 23 bytes"),
    (lambda: nailpipe.nv12_rgb(NV[:23], 8, 2, 8, 0, 1), -1, "out_width", "out_width"),  # -1 outranks -2
    (lambda: nailpipe.probability_mask(np.zeros(0, np.int8), 0.1, 0), -1, "values", "empty"),
    (lambda: nailpipe.probability_mask(VALUES, float("nan"), 0), -1, "scale", "finite"),
    (lambda: nailpipe.probability_mask(VALUES, float("inf"), 0), -1, "scale", "finite"),
    (lambda: nailpipe.probability_mask(VALUES, 1e39, 0), -1, "scale", "finite in single precision"),
    (lambda: nailpipe.probability_mask(VALUES, 0.0, 0), -1, "scale", "greater than 0"),
    (lambda: nailpipe.probability_mask(VALUES, -0.0, 0), -1, "scale", "greater than 0"),
    (lambda: nailpipe.probability_mask(VALUES, -1, 0), -1, "scale", "greater than 0"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, -129), -1, "zero_point", "-129"),
    (lambda: nailpipe.probability_mask(VALUES, 0.1, 128), -1, "zero_point", "128"),
    (lambda: nailpipe.mask_to_camera(np.zeros((0, 3), np.uint8), np.zeros((0, 3), np.uint8), 4, 4), -1, "mask", "height is 0"),
    (lambda: nailpipe.mask_to_camera(np.zeros((1, 4097), np.uint8), np.zeros((1, 4097), np.uint8), 4, 4), -1, "mask", "width is 4097"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK.copy(), 0, 4), -1, "camera_width", "camera_width is 0"),
    (lambda: nailpipe.mask_to_camera(MASK, MASK.copy(), 4, 4097), -1, "camera_height", "4097"),
]


@pytest.mark.parametrize("call,code,argument,text", RULES)
def test_rules_raise_the_c_code(call, code, argument, text):
    error = same_code(call, code)
    assert error.argument == argument
    assert text in str(error)


@pytest.mark.parametrize("call,code,argument,text", RULES)
def test_c_call_gives_the_same_code(no_prechecks, call, code, argument, text):
    same_code(call, code)


def test_data_failures_write_nothing_and_name_the_value():
    values = np.zeros((3, 4), np.int8)
    values[2, 1] = -1  # below the zero point 0
    mask, confidence = np.full((3, 4), 9, np.uint8), np.full((3, 4), 9, np.uint8)
    error = same_code(lambda: nailpipe.probability_mask(values, 1 / 128, 0, out=(mask, confidence)), -2)
    assert "values[2, 1] = -1" in str(error) and error.stage == "dequantisation"
    assert (mask == 9).all() and (confidence == 9).all()
    # 128 above the zero point is exactly 1 with scale 1/128; one more is not
    assert nailpipe.probability_mask(np.array([0], np.int8), 1 / 128, -128)[1][0] == 255
    same_code(lambda: nailpipe.probability_mask(np.array([1], np.int8), 1 / 128, -128), -2)

    source = np.ones((2, 3), np.uint8)
    source[1, 2] = 2
    camera = (np.full((4, 4), 5, np.uint8), np.full((4, 4), 5, np.uint8))
    error = same_code(lambda: nailpipe.mask_to_camera(source, source.copy(), 4, 4, out=camera), -2)
    assert "mask[1, 2] is 2" in str(error) and error.stage == "mapping"
    assert (camera[0] == 5).all() and (camera[1] == 5).all()


def test_check_nv12_agrees_with_nv12_rgb():
    for width, height, stride, size in [(8, 4, 8, 48), (8, 4, 8, 47), (7, 4, 8, 48), (8, 4, 6, 48)]:
        frame = NV[:size]
        try:
            nailpipe.nv12_rgb(frame, width, height, stride, 2, 2)
            expected = None
        except nailpipe.NailError as error:
            expected = error.code
        try:
            nailpipe.check_nv12(frame, width, height, stride)
            got = None
        except nailpipe.NailError as error:
            got = error.code
        assert got == expected, (width, height, stride, size)
