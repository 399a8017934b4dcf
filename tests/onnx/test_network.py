"""The stand-in's network mode against an independent computation, and
nailscope-model's refusals. Run by CTest (tests/onnx/CMakeLists.txt), which
passes the programs and folders in the environment:
  NAIL_MODEL_TOOL   nailscope-model
  NAIL_RUNNER       network_session (one small frame through a session)
  NAIL_NAILSCOPE    nailscope
  NAIL_SAMPLE_NET   examples/sample/sample_net.py (network and NumPy forward)
  NAIL_BAD_NETS     the folder bad_networks.py wrote
  NAIL_WORK         a scratch folder
"""
import importlib
import os
import subprocess
import sys

import numpy as np
import pytest

ENV = os.environ


def sample_net():
    sys.path.insert(0, os.path.dirname(ENV["NAIL_SAMPLE_NET"]))
    return importlib.import_module("sample_net")


NET = sample_net()
# A cell whose exact value lies this close to a rounding tie (in quantisation
# steps) may round either way in OpenCV's single precision; every other cell
# must match exactly. Single-precision error here is below 1e-4 steps.
TIE_BAND = 1e-3


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def wrapped(tmp, name, net_args, tool_args):
    onnx_path = os.path.join(tmp, name + ".onnx")
    image_path = os.path.join(tmp, name + ".img")
    subprocess.run([sys.executable, ENV["NAIL_SAMPLE_NET"], onnx_path] + net_args, check=True)
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", onnx_path, "--out", image_path] + tool_args)
    assert result.returncode == 0, result.stderr
    return image_path


def session_run(tmp, image_path):
    result = run([ENV["NAIL_RUNNER"], image_path, tmp])
    assert result.returncode == 0, result.stderr
    layout = {}
    with open(os.path.join(tmp, "layout.txt")) as f:
        for line in f:
            key, *values = line.split()
            layout[key] = values
    with open(os.path.join(tmp, "input.bin"), "rb") as f:
        memory = np.frombuffer(f.read(), np.uint8)
    with open(os.path.join(tmp, "output.bin"), "rb") as f:
        output = np.frombuffer(f.read(), np.int8)
    return layout, memory, output


def scratch(name):
    path = os.path.join(ENV["NAIL_WORK"], name)
    os.makedirs(path, exist_ok=True)
    return path


def treatment_of(net_args):
    """The input treatment that sample_net.py options state."""
    values = [a for a in net_args if a != "--bgr"]
    options = dict(zip(values[::2], values[1::2]))
    mean = [float(v) for v in options.get("--mean", "0,0,0").split(",")]
    scale = [float(v) for v in options.get("--scale", "1,1,1").split(",")]
    return ("bgr" if "--bgr" in net_args else "rgb", mean, scale)


# (case, sample_net.py options, nailscope-model options)
CASES = [
    ("nchw-rgb-padded", ["--size", "32x24"], ["--stride", "40"]),
    ("nhwc-bgr-treated", ["--size", "32x24", "--layout", "nhwc", "--bgr", "--mean", "10,20,30",
                          "--scale", "0.02,0.03,0.04"],
     ["--channels", "bgr", "--mean", "10,20,30", "--scale", "0.02,0.03,0.04"]),
    ("other-quantisation", ["--size", "16x16"], ["--output-scale", "0.0078125", "--output-zp", "-100"]),
]


@pytest.mark.parametrize("case,net_args,tool_args", CASES, ids=[c[0] for c in CASES])
def test_output_bytes_equal_the_numpy_forward(case, net_args, tool_args):
    tmp = scratch(case)
    layout, memory, output = session_run(tmp, wrapped(tmp, "net", net_args, tool_args))
    width, height, stride = (int(v) for v in layout["input"])
    out_w, out_h, zp = (int(v) for v in layout["output"][:3])
    scale = float.fromhex(layout["output"][3])
    assert layout["frame"] == ["0"]

    # The input memory as the runtime saw it: rows `stride` pixels apart,
    # padding not part of the image.
    pixels = memory[: height * stride * 3].reshape(height, stride, 3)[:, :width, :]
    treatment = treatment_of(net_args)
    probability = NET.forward(NET.treated_input(pixels, treatment), treatment)[0, 0]
    assert probability.shape == (out_h, out_w)

    steps = probability / scale
    expected = np.clip(np.rint(steps) + zp, -128, 127).astype(np.int8)
    level = np.floor(steps) + zp
    near_tie = (np.abs(steps - np.floor(steps) - 0.5) < TIE_BAND) & (level >= -129) & (level <= 127)
    got = output[: out_h * out_w].reshape(out_h, out_w)
    difference = np.abs(got.astype(np.int32) - expected.astype(np.int32))
    assert np.all(difference[~near_tie] == 0), np.argwhere((difference != 0) & ~near_tie)[:5]
    assert np.all(difference[near_tie] <= 1)
    # The frame must exercise the quantiser, not only its two ends.
    assert len(np.unique(got)) >= 8, np.unique(got)
    print(f"{case}: {got.size} cells equal, {int(near_tie.sum())} within {TIE_BAND} of a tie, "
          f"{len(np.unique(got))} distinct values")


def test_an_output_outside_0_to_1_fails_the_frame():
    tmp = scratch("logits")
    # Quantised as a converter calibrated on the logits would: values far
    # outside 0..1 survive the quantisation and libsegrun refuses them.
    image = wrapped(tmp, "logits", ["--size", "16x16", "--logits"], ["--output-scale", "0.25", "--output-zp", "0"])
    layout, _, output = session_run(tmp, image)
    assert layout["frame"] == ["-2"]
    assert output.min() < 0


@pytest.mark.parametrize("name,message", [
    ("two-inputs", "the network has 2 inputs ('x' 1x3x16x16, 'mask_hint' 1x1x16x16); it must have one"),
    ("rgb-output", "output 'y' has the shape 1x3x16x16; it must be one channel"),
    ("dynamic", "input 'x' has the dynamic shape 1x3xheightxwidth ('height', 'width' not fixed)"),
    ("corrupt", "not an ONNX model: its protobuf encoding is broken"),
])
def test_the_model_tool_refuses_other_networks(name, message):
    path = os.path.join(ENV["NAIL_BAD_NETS"], name + ".onnx")
    out = os.path.join(scratch("refused"), name + ".img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", path, "--out", out])
    assert result.returncode == 1
    assert result.stderr.startswith(f"nailscope-model: {path}: {message}"), result.stderr
    assert not os.path.exists(out)


def refused_image(tmp, onnx_name):
    """A network image around a network that nailscope-model refuses: the
    payload of a good image swapped for it, as an image made by another
    build of the tool would be."""
    good = os.path.join(tmp, "loads.img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", os.path.join(ENV["NAIL_BAD_NETS"], "loads.onnx"),
                  "--out", good])
    assert result.returncode == 0, result.stderr
    with open(good, "rb") as f:
        image = bytearray(f.read())
    with open(os.path.join(ENV["NAIL_BAD_NETS"], onnx_name), "rb") as f:
        network = f.read()
    image = image[:FIXED_BYTES + NETWORK_RECORD_BYTES] + network
    image[8:12] = len(image).to_bytes(4, "little")
    image[404:408] = (len(image) - FIXED_BYTES).to_bytes(4, "little")
    path = os.path.join(tmp, onnx_name + ".img")
    with open(path, "wb") as f:
        f.write(image)
    return path


FIXED_BYTES = 408
NETWORK_RECORD_BYTES = 32
UNKNOWN_OP_CAUSE = ("has no layer for the operator nail.test.NoSuchOperator of the node that makes 'z': "
                    "replace it, or export the network with operators OpenCV knows")


def test_a_network_that_does_not_load_is_refused_when_wrapped():
    path = os.path.join(ENV["NAIL_BAD_NETS"], "unknown-op.onnx")
    out = os.path.join(scratch("refused"), "unknown-op.img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", path, "--out", out])
    assert result.returncode == 2
    assert result.stderr.startswith(f"nailscope-model: {path}: OpenCV "), result.stderr
    assert UNKNOWN_OP_CAUSE in result.stderr
    assert not os.path.exists(out)


def test_nailscope_prints_why_the_runtime_refused_the_network():
    image = refused_image(scratch("cause"), "unknown-op.onnx")
    result = run([ENV["NAIL_NAILSCOPE"], "--inspect", image])
    assert result.returncode == 1
    assert ("result: nail_session_open refuses this model: rknn_init returned -1: the NPU runtime "
            "refused the model image: OpenCV ") in result.stdout, result.stdout
    assert UNKNOWN_OP_CAUSE in result.stdout
