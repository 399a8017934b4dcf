"""rgb_to_nv12 against nailscope's own conversion of a photo, and quantise
against the int8 output the stand-in runtime writes for a network."""
import ctypes
import os
import subprocess

import numpy as np
import pytest

import nailpipe
from nailpipe import standin
from conftest import program


def nailscope_nv12(rgb):
    tool = os.environ.get("NAILPIPE_TEST_NV12_ENCODE")
    if not tool:
        pytest.skip("NAILPIPE_TEST_NV12_ENCODE (nailscope's conversion as a program) is not set")
    height, width = rgb.shape[:2]
    result = subprocess.run(program(tool, width, height), input=np.ascontiguousarray(rgb).tobytes(),
                            capture_output=True, check=True)
    return np.frombuffer(result.stdout, np.uint8)


def photo(height, width, seed):
    rng = np.random.default_rng(seed)
    rgb = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)
    # the corners of the colour cube, where the clamps and the rounding act
    corners = np.array([[r, g, b] for r in (0, 255) for g in (0, 255) for b in (0, 255)], np.uint8)
    flat = rgb.reshape(-1, 3)
    flat[:min(8, len(flat))] = corners[:len(flat)]
    return rgb


@pytest.mark.parametrize("height,width", [(2, 2), (4, 6), (48, 64), (720, 1280), (2, 4096)])
def test_rgb_to_nv12_is_nailscopes_conversion(height, width):
    rgb = photo(height, width, width)
    got = nailpipe.rgb_to_nv12(rgb)
    assert got.dtype == np.uint8 and got.shape == (width * height * 3 // 2,)
    np.testing.assert_array_equal(got, nailscope_nv12(rgb))
    # a BGR image viewed as RGB (any strides) gives the same bytes
    np.testing.assert_array_equal(nailpipe.rgb_to_nv12(rgb[..., ::-1].copy()[..., ::-1]), got)


@pytest.mark.parametrize("value,error,text", [
    (np.zeros((4, 4, 3), np.float32), TypeError, "dtype float32, must be uint8"),
    (np.zeros((4, 4, 3), np.uint8).tolist(), TypeError, "must be a numpy.ndarray"),
    (np.zeros((4, 4), np.uint8), ValueError, "must be \\(height, width, 3\\)"),
    (np.zeros((4, 4, 4), np.uint8), ValueError, "must be \\(height, width, 3\\)"),
    (np.zeros((4, 5, 3), np.uint8), ValueError, "5x4; NV12 needs an even width and height"),
    (np.zeros((3, 4, 3), np.uint8), ValueError, "4x3; NV12 needs an even"),
    (np.zeros((0, 4, 3), np.uint8), ValueError, "frames measure 2 to 4096"),
    (np.zeros((2, 4098, 3), np.uint8), ValueError, "frames measure 2 to 4096"),
])
def test_rgb_to_nv12_refusals(value, error, text):
    with pytest.raises(error, match=text):
        nailpipe.rgb_to_nv12(value)


def test_default_quantisation_spans_every_level():
    levels = nailpipe.quantise(np.array([0, 0.5, 1, 1.01, -0.2, np.inf, -np.inf], np.float32))
    # 0.5 is level -1: 1/255 in single precision lies just above 1/255
    assert levels.dtype == np.int8 and levels.tolist() == [-128, -1, 127, 127, -128, 127, -128]
    assert (nailpipe.DEFAULT_OUTPUT_SCALE, nailpipe.DEFAULT_OUTPUT_ZERO_POINT) == (1 / 255, -128)
    # 1/256 has no level for 1.0: it saturates to 127, the level of 255/256
    assert nailpipe.quantise(np.array([1, 255 / 256], np.float32), 1 / 256, -128).tolist() == [127, 127]
    # and the board's dequantisation brings every level back to its probability
    p = np.arange(256, dtype=np.float32) / 255
    mask, confidence = nailpipe.probability_mask(nailpipe.quantise(p), 1 / 255, -128)
    assert mask.tolist() == [0] * 128 + [1] * 128 and confidence[0] == 0 and confidence[-1] == 255


@pytest.mark.parametrize("call,error,text", [
    (lambda: nailpipe.quantise([0.5]), TypeError, "must be a numpy.ndarray of float32"),
    (lambda: nailpipe.quantise(np.zeros(2)), TypeError, "dtype float64, must be float32"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float16)), TypeError, "dtype float16"),
    (lambda: nailpipe.quantise(np.array([[0, 1], [np.nan, 0]], np.float32)), ValueError, "probabilities\\[1, 0\\] is NaN"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 0.0), ValueError, "scale is 0.0"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), -1 / 255), ValueError, "above 0"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 1e39), ValueError, "in single precision"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 1e-46), ValueError, "in single precision"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), "0.1"), TypeError, "scale must be a real number"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 0.1, -129), ValueError, "zero_point is -129"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 0.1, 128), ValueError, "zero_point is 128"),
    (lambda: nailpipe.quantise(np.zeros(2, np.float32), 0.1, 0.0), TypeError, "zero_point must be an integer"),
])
def test_quantise_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


class _Runtime:
    """The stand-in runtime's record of the last run: the input memory as
    the network read it and the output memory as the run left it."""

    def __init__(self):
        path = os.environ.get("NAILPIPE_TEST_RUNTIME")
        lib = ctypes.CDLL(path) if path else None
        if lib is None or not hasattr(lib, "rknn_standin_run_output"):
            pytest.skip("no stand-in runtime with its run record in this build")
        self.lib = lib
        for name in ("rknn_standin_run_input", "rknn_standin_run_output"):
            getattr(lib, name).restype = ctypes.c_uint32
            getattr(lib, name).argtypes = (ctypes.c_uint64 if ctypes.sizeof(ctypes.c_void_p) == 8
                                           else ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32)

    def memory(self, name):
        function = getattr(self.lib, f"rknn_standin_run_{name}")
        data = np.zeros(function(0, None, 0), np.uint8)
        function(0, data.ctypes.data, data.size)
        return data


def conv_network(path, weight):
    """1x3x16x16 to 1x1x16x16: weight times channel 0 (a 1x1 convolution
    whose other weights are 0), so that each output is one float32 product."""
    onnx = pytest.importorskip("onnx", reason="python3-onnx is not installed")
    from onnx import TensorProto, helper, numpy_helper
    w = np.zeros((1, 3, 1, 1), np.float32)
    w[0, 0] = weight
    graph = helper.make_graph([helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[1, 1])], "scaled",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 16, 16])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 16, 16])],
                              [numpy_helper.from_array(w, "w")])
    onnx.save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)]), str(path))


# (weight, input mean, output scale, zero point): ties at every odd byte
# (p / scale = byte / 2), both saturations, scales that are no power of 2,
# and a weight whose products p / scale round the other way (bytes 123 and
# 205 of this frame) when the quotient is formed in single precision.
QUANTISATIONS = [
    (1 / 512, 0, "0.00390625", -128),
    (1 / 512, 128, "0.00390625", 0),
    (1 / 100, 0, "0.00390625", 100),
    (1 / 300, 128, "0.00392156862745098", -128),
    (0.0123, 100, "0.0071", 3),
    (0.003778096754103899, 0, "0.00392156862745098", -128),
]


@pytest.mark.parametrize("weight,mean,scale,zero_point", QUANTISATIONS)
def test_quantise_is_what_the_standin_writes(tmp_path, weight, mean, scale, zero_point):
    if not standin.tool_has_onnx():
        pytest.skip("nailscope-model has no --onnx in this build (no ONNX network mode)")
    runtime = _Runtime()
    conv_network(tmp_path / "net.onnx", weight)
    args = ["--mean", str(mean), "--scale", "1", "--output-scale", scale, "--output-zp", str(zero_point)]
    help_text = subprocess.run(program(standin.find_model_tool(), "--help"), capture_output=True, text=True)
    if "--output-activation" in help_text.stdout + help_text.stderr:
        args += ["--output-activation", "none"]
    image = standin.onnx_model_image(tmp_path / "net.onnx", extra_args=args)
    nv12 = nailpipe.rgb_to_nv12(np.random.default_rng(1).integers(0, 256, (16, 16, 3), dtype=np.uint8))
    with nailpipe.Session(image, (16, 16), (16, 16)) as session:
        try:
            session.frame(nv12, 16, 16, 16)
        except nailpipe.NailError as error:
            assert error.stage == "model"  # a level outside 0..1 fails the frame after the run
    red = runtime.memory("input").reshape(16, 16, 3)[..., 0]
    assert len(np.unique(red)) > 100 and (red % 2).any()
    output = (red.astype(np.float32) - np.float32(mean)) * np.float32(weight)  # the network's float32 product
    written = runtime.memory("output").view(np.int8).reshape(16, 16)
    np.testing.assert_array_equal(nailpipe.quantise(output, float(scale), zero_point), written)
