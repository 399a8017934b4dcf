"""The stand-in's model images from Python: byte for byte what
nailscope-model and the sample writer make, and each run mode as FORMAT.md
states it, through a session."""
import os
import subprocess

import numpy as np
import pytest

import nailpipe
from nailpipe import standin
from conftest import nv12_frame, program


def tool():
    try:
        return standin.find_model_tool()
    except FileNotFoundError as error:
        pytest.skip(f"no nailscope-model in this build: {error}")


@pytest.mark.parametrize("args,kwargs", [
    ([], {}),
    (["--stride", "80", "--colour", "230,120,150,80"], dict(stride=80, colour=(230, 120, 150), radius=80)),
    (["--colour", "1,2,3"], dict(colour=(1, 2, 3))),
    (["--constant", "-5"], dict(constant=-5)),
    (["--constant", "127"], dict(constant=127)),
    (["--pattern", "3,7"], dict(pattern=(3, 7))),
])
def test_model_image_matches_the_tool(tmp_path, args, kwargs):
    path = tmp_path / "model.bin"
    subprocess.run(program(tool(), "--input-size", "64x48", "--output-size", "32x24", *args, "--out", path),
                   check=True)
    assert standin.model_image((64, 48), (32, 24), **kwargs) == path.read_bytes()


def test_sample_model_is_rebuilt_exactly(sample):
    with open(os.path.join(sample, "demo-model.bin"), "rb") as f:
        assert standin.model_image((320, 320), (160, 160), stride=336) == f.read()


def run_frame(desc, nv):
    with nailpipe.Session(standin.build_model_image(desc), (64, 48), (32, 24)) as session:
        return session.frame(nv, 64, 48, 64)


def expected(values):
    mask, confidence = nailpipe.probability_mask(np.ascontiguousarray(values, np.int8).reshape(24, 32),
                                                 1 / 256, -128)
    return nailpipe.mask_to_camera(mask, confidence, 64, 48)


def test_run_modes_through_a_session():
    nv = nv12_frame(64, 48, 64)
    desc = standin.valid_model((64, 48), (32, 24))
    # copy: a NumPy model output of one's own, through the board's pipeline
    plane = np.random.default_rng(5).integers(-128, 128, (24, 32)).astype(np.int8)
    desc.run.mode, desc.payload = standin.RUN_COPY, plane.tobytes()
    for got, want in zip(run_frame(desc, nv), expected(plane)):
        np.testing.assert_array_equal(got, want)
    desc.payload = b""
    desc.run.mode, desc.run.pattern_seed, desc.run.pattern_step = standin.RUN_PATTERN, 9, 5
    pattern = ((9 + 5 * np.arange(24 * 32)) % 256).astype(np.uint8).view(np.int8)
    for got, want in zip(run_frame(desc, nv), expected(pattern)):
        np.testing.assert_array_equal(got, want)
    desc.run.mode, desc.run.constant = standin.RUN_CONSTANT, 0x80  # -128: probability 0
    mask, confidence = run_frame(desc, nv)
    assert not mask.any() and not confidence.any()
    desc.run.mode = standin.RUN_NOTHING  # output memory as made: zero, probability 1/2
    mask, confidence = run_frame(desc, nv)
    assert (mask == 1).all() and (confidence == 127).all()


def test_image_sizes():
    image = standin.model_image((64, 48), (32, 24), stride=70)
    assert standin.image_sizes(image) == ((64, 48), (32, 24))
    with pytest.raises(ValueError, match="not a stand-in model image"):
        standin.image_sizes(b"\x89PNG" + bytes(500))


def test_onnx_network_opens_a_session(tmp_path):
    if not standin.tool_has_onnx():
        pytest.skip("nailscope-model has no --onnx in this build (the stand-in does not run ONNX networks yet)")
    onnx = pytest.importorskip("onnx", reason="python3-onnx is not installed")
    from onnx import TensorProto, helper
    # A one-layer network: the mean of the three channels, NHWC 1x48x64x3 to 1x24x32x1.
    node_pool = helper.make_node("AveragePool", ["x"], ["p"], kernel_shape=[2, 2], strides=[2, 2])
    node_mean = helper.make_node("ReduceMean", ["p"], ["y"], axes=[1], keepdims=1)
    graph = helper.make_graph([node_pool, node_mean], "mean",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 48, 64])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 24, 32])])
    path = tmp_path / "mean.onnx"
    onnx.save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)]), str(path))
    image = standin.onnx_model_image(path, extra_args=["--input-range", "0..1", "--output-activation", "none"])
    input_size, output_size = standin.image_sizes(image)
    width, height = input_size
    nv = nv12_frame(width, height, width)
    with nailpipe.Session(image, input_size, output_size) as session:
        mask, confidence = session.frame(nv, width, height, width)
    assert mask.shape == (height, width) and nailpipe.mask_valid(mask)
