"""The stand-in's network mode against an independent computation, and
nailscope-model's refusals. Run by CTest (tests/onnx/CMakeLists.txt), which
passes the programs and folders in the environment:
  NAIL_MODEL_TOOL   nailscope-model
  NAIL_RUNNER       network_session (one small frame through a session)
  NAIL_NAILSCOPE    nailscope
  NAIL_SAMPLE_NET   examples/sample/sample_net.py (network and NumPy forward)
  NAIL_BAD_NETS     the folder bad_networks.py wrote
  NAIL_PATTERNS     tests/onnx/exporter_patterns.py (exporters' forms, NumPy forwards)
  NAIL_WORK         a scratch folder
"""
import importlib
import os
import re
import subprocess
import sys

import numpy as np
import pytest

ENV = os.environ


def sample_net():
    sys.path.insert(0, os.path.dirname(ENV["NAIL_SAMPLE_NET"]))
    return importlib.import_module("sample_net")


NET = sample_net()
sys.path.insert(0, os.path.dirname(ENV["NAIL_PATTERNS"]))
PATTERNS = importlib.import_module("exporter_patterns")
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
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", onnx_path, "--out", image_path] + treatment_args(net_args)
                 + tool_args)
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


def treatment_args(net_args):
    """--input-range 0..255 unless the case states its own treatment."""
    return [] if "--mean" in net_args else ["--input-range", "0..255"]


def scratch(name):
    path = os.path.join(ENV["NAIL_WORK"], name)
    os.makedirs(path, exist_ok=True)
    return path


def assert_quantised(probability, output, scale, zp):
    """The output bytes are the probabilities quantised, but for cells whose
    exact value lies within TIE_BAND steps of a rounding tie; returns them."""
    out_h, out_w = probability.shape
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
    return got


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

    got = assert_quantised(probability, output, scale, zp)
    print(f"{case}: {got.size} cells equal, {len(np.unique(got))} distinct values")


def test_an_output_outside_0_to_1_fails_the_frame():
    tmp = scratch("logits")
    # Quantised as a converter calibrated on the logits would: values far
    # outside 0..1 survive the quantisation and libsegrun refuses them.
    image = wrapped(tmp, "logits", ["--size", "16x16", "--logits"],
                    ["--output-activation", "none", "--output-scale", "0.25", "--output-zp", "0"])
    layout, _, output = session_run(tmp, image)
    assert layout["frame"] == ["-2"]
    assert output.min() < 0




ZERO_TO_ONE = ("rgb", [0.0] * 3, [np.float32(1 / 255)] * 3)  # --input-range 0..1


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


def pattern_image(tmp, name, tool_args, storage="float"):
    """The pattern written, wrapped with --input-range 0..1 and tool_args;
    (image path, tool result, NumPy forward)."""
    model, forward = PATTERNS.build(name, storage)
    onnx_path = os.path.join(tmp, name + ".onnx")
    with open(onnx_path, "wb") as f:
        f.write(model.SerializeToString())
    image_path = os.path.join(tmp, name + ".img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", onnx_path, "--input-range", "0..1", "--out", image_path]
                 + tool_args)
    return image_path, result, forward


def assert_runs_as_numpy(tmp, image_path, forward, probability_of):
    layout, memory, output = session_run(tmp, image_path)
    width, height, stride = (int(v) for v in layout["input"])
    out_w, out_h, zp = (int(v) for v in layout["output"][:3])
    assert layout["frame"] == ["0"]
    pixels = memory[: height * stride * 3].reshape(height, stride, 3)[:, :width, :]
    probability = probability_of(forward(NET.treated_input(pixels, ZERO_TO_ONE)))
    assert probability.shape == (out_h, out_w)
    return assert_quantised(probability, output, float.fromhex(layout["output"][3]), zp)


# (pattern, nailscope-model options, what it prints, the probability from the NCHW output)
EXPORTS = [
    ("identity-weights", ["--output-channel", "1"], "repaired: folded 2 Identity nodes on initializers",
     lambda y: y[0, 1]),
    ("clip-inputs", ["--output-channel", "1"], "repaired: Clip 'bounded': min/max inputs made attributes",
     lambda y: y[0, 1]),
    ("dynamic", ["--input-size", "16x16", "--output-channel", "1"],
     "input 'x' batchx3xheightxwidth (NCHW), output 'y' batchx2xheightxwidth, probability channel 1 of 2 NCHW, "
     "as it is; run it with --input-size 16x16 --output-size 16x16", lambda y: y[0, 1]),
    # The output's own dynamic sizes from one run at the input's (not square, so that a width
    # taken for a height shows).
    ("dynamic-resize", ["--input-size", "16x12"],
     "output 'y' batchxclassesxout_hxout_w, probability channel 0 of 1 NCHW, as it is; run it with --input-size "
     "16x12 --output-size 32x24", lambda y: y[0, 0]),
    ("softmax-2", ["--output-channel", "1"], "probability channel 1 of 2 NCHW, as it is", lambda y: y[0, 1]),
    ("logits-2", ["--output-channel", "1", "--output-activation", "softmax"], "through a softmax",
     lambda y: np.exp(y[0, 1]) / np.exp(y[0]).sum(axis=0)),
    ("logits-1", ["--output-activation", "sigmoid"], "channel 0 of 1 NCHW, through a sigmoid",
     lambda y: sigmoid(y[0, 0])),
    ("nhwc-2", ["--output-channel", "0"], "output 'classes' 1x16x16x2, probability channel 0 of 2 NHWC",
     lambda y: y[0, 0]),
    ("resize-nearest", [], "--output-size 32x32", lambda y: y[0, 0]),
    ("resize-linear", [], "--output-size 32x32", lambda y: y[0, 0]),
]


@pytest.mark.parametrize("name,tool_args,printed,probability_of", EXPORTS, ids=[c[0] for c in EXPORTS])
def test_exported_forms_run_as_numpy_computes_them(name, tool_args, printed, probability_of):
    tmp = scratch("export-" + name)
    image, result, forward = pattern_image(tmp, name, tool_args)
    assert result.returncode == 0, result.stderr
    assert printed in result.stdout, result.stdout
    assert result.stderr == ""
    got = assert_runs_as_numpy(tmp, image, forward, probability_of)
    print(f"{name}: {got.size} cells equal, {len(np.unique(got))} distinct values")


@pytest.mark.parametrize("storage", ["float16", "int8"])
def test_stored_weights_run_as_numpy_computes_them(storage):
    tmp = scratch("weights-" + storage)
    image, result, forward = pattern_image(tmp, "wide", ["--weights", storage], storage)
    assert result.returncode == 0, result.stderr
    assert f"weights stored as {storage}" in result.stdout
    assert_runs_as_numpy(tmp, image, forward, lambda y: y[0, 0])
    _, float_forward = PATTERNS.build("wide")
    x = np.random.default_rng(1).uniform(0, 1, (1, 3, 16, 16))
    assert not np.array_equal(forward(x), float_forward(x))  # the storage is not a no-op


def test_a_network_over_the_image_limit_is_refused_with_every_storage_size_and_fits_as_int8():
    tmp = scratch("big")
    _, refused, _ = pattern_image(tmp, "big", [])
    assert refused.returncode == 2
    message = refused.stderr.strip()
    assert re.fullmatch(
        r"nailscope-model: .*big\.onnx: the network takes \d+ bytes with --weights float; a model image holds at "
        r"most 16776744\. Each storage gives: float \d+ bytes, float16 \d+ bytes \(fits\), int8 \d+ bytes \(fits\)", message), \
        message
    image, result, forward = pattern_image(tmp, "big", ["--weights", "int8"], "int8")
    assert result.returncode == 0, result.stderr
    assert os.path.getsize(image) < 16 << 20
    assert_runs_as_numpy(tmp, image, forward, lambda y: y[0, 0])


LIMIT = (16 << 20) - 408 - 64  # a model image's network bytes


def padded_network(tmp, size):
    """logits-1 padded with a doc_string to exactly `size` bytes."""
    model, _ = PATTERNS.build("logits-1")
    pad = size - len(model.SerializeToString())
    for _ in range(3):  # the length's varint grows with it
        model.doc_string = "x" * pad
        pad += size - len(model.SerializeToString())
    data = model.SerializeToString()
    assert len(data) == size
    path = os.path.join(tmp, f"padded-{size}.onnx")
    with open(path, "wb") as f:
        f.write(data)
    return path


def softmax_width(tmp):
    """softmax-2 with its Softmax across the last axis (opset 13's default)."""
    import onnx
    model, _ = PATTERNS.build("softmax-2")
    del model.graph.node[-1].attribute[:]
    path = os.path.join(tmp, "softmax-width.onnx")
    onnx.save(model, path)
    return path


def open_output(tmp, name, edit):
    """dynamic-resize changed by edit(model), saved as NAME.onnx."""
    import onnx
    model, _ = PATTERNS.build("dynamic-resize")
    edit(model)
    path = os.path.join(tmp, name + ".onnx")
    onnx.save(model, path)
    return path


def window_5x5(model):
    """The head a 5x5 window without padding: no output below 5x5."""
    from onnx import numpy_helper
    model.graph.initializer[0].CopyFrom(numpy_helper.from_array(np.ones((1, 3, 5, 5), np.float32), "w"))
    next(a for a in model.graph.node[0].attribute if a.name == "kernel_shape").ints[:] = [5, 5]


def two_classes_declared(model):
    """The output's class axis fixed at 2, where the network makes 1."""
    dim = model.graph.output[0].type.tensor_type.shape.dim[1]
    dim.Clear()
    dim.dim_value = 2


def bad_net(name):
    return os.path.join(ENV["NAIL_BAD_NETS"], name + ".onnx")


def refusal_cases(tmp):
    """(case, network, options, exit code, message on stderr; "" for none)."""
    logits, _, _ = pattern_image(tmp, "logits-1", ["--output-activation", "sigmoid"])
    small = logits.replace(".img", ".onnx")
    two = pattern_image(tmp, "softmax-2", ["--output-channel", "1"])[0].replace(".img", ".onnx")
    dynamic = pattern_image(tmp, "dynamic", ["--input-size", "16x16", "--output-channel", "1"])[0] \
        .replace(".img", ".onnx")
    fifo = os.path.join(tmp, "pipe.onnx")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    ok = ["--output-activation", "sigmoid"]
    p = "nailscope-model: "
    return [
        ("zp -129", small, ok + ["--output-zp", "-129"], 2, p + "--output-zp -129: expected a value from -128 to 127"),
        ("zp -128", small, ok + ["--output-zp", "-128"], 0, ""),
        ("zp 127", small, ok + ["--output-zp", "127"], 0, ""),
        ("zp 128", small, ok + ["--output-zp", "128"], 2, p + "--output-zp 128: expected a value from -128 to 127"),
        ("scale 0", small, ok + ["--output-scale", "0"], 2, p + "--output-scale 0: expected a number above 0"),
        ("scale -1", small, ok + ["--output-scale", "-0.5"], 2, p + "--output-scale -0.5: expected a number above 0"),
        ("one mean", small, ok + ["--mean", "10"], 0, ""),
        ("three scales", small, ok + ["--mean", "1,2,3", "--scale", "0.1,0.2,0.3"], 0, ""),
        ("two means", small, ok + ["--mean", "1,2"], 2, p + "--mean 1,2: expected M or M,M,M, finite numbers"),
        ("two scales", small, ok + ["--scale", "1,2"], 2, p + "--scale 1,2: expected S or S,S,S, finite numbers"),
        ("stride at the width", small, ok + ["--stride", "16"], 0, ""),
        ("stride below it", small, ok + ["--stride", "15"], 2,
         p + "--stride 15: expected a row length from the input width 16 to 4096 pixels"),
        ("stride 4097", small, ok + ["--stride", "4097"], 2,
         p + "--stride 4097: expected a row length from the input width 16 to 4096 pixels"),
        ("no --out", small, ok + ["--out"], 2, p + "--out needs a value"),
        ("no treatment", small, ok + ["--no-treatment"], 2,
         p + "say what input the network was trained on: --input-range 0..255 (the bytes as they are), "
         "--input-range 0..1 (bytes / 255), --input-range imagenet (bytes / 255, then ImageNet's mean "
         "0.485,0.456,0.406 and std 0.229,0.224,0.225), or --mean M[,M,M] --scale S[,S,S] (channel k = "
         "(byte - M[k]) * S[k])"),
        ("range and mean", small, ok + ["--mean", "3"], 2, "MIXED"),
        ("bad range", small, ok + ["--input-range", "0..65535"], 2,
         p + "--input-range 0..65535: expected 0..255, 0..1 or imagenet"),
        ("no such network", os.path.join(tmp, "missing.onnx"), ok, 2,
         p + os.path.join(tmp, "missing.onnx") + ": cannot open: No such file or directory"),
        ("a folder", tmp, ok, 2, p + tmp + ": is a folder, not an ONNX file"),
        ("a FIFO", fifo, ok, 2, p + fifo + ": is a pipe, not an ONNX file: give the file itself"),
        ("a device", "/dev/zero", ok, 2, p + "/dev/zero: is a device or socket, not an ONNX file"),
        ("--out is the network", small, ok + ["--out-self"], 2,
         p + f"--out {small} is the network {small} itself; give the image a file of its own ({small}.img, say)"),
        ("logits, no activation", small, [], 2,
         p + "output 'y' (1x1x16x16) is made by Conv node 'head', not by a Sigmoid or Softmax, so it may not be "
         "a probability; say what turns it into the nail probability: --output-activation sigmoid (it holds "
         "logits), softmax (scores across its channels) or none (it already is the probability)"),
        ("bad activation", small, ["--output-activation", "relu"], 2,
         p + "--output-activation relu: expected sigmoid, softmax or none"),
        ("softmax of one channel", small, ["--output-activation", "softmax"], 2,
         p + "--output-activation softmax: output 'y' (1x1x16x16) has one channel, whose softmax is always 1; "
         "use sigmoid for logits"),
        ("two channels, none chosen", two, [], 2,
         p + "output 'y' (1x2x16x16) has 2 channels in NCHW; give --output-channel N (0 to 1), the channel of "
         "the nail class"),
        ("channel 2 of 2", two, ["--output-channel", "2"], 2,
         p + "--output-channel 2: output 'y' (1x2x16x16) has 2 channels, so expected 0 to 1"),
        ("a second sigmoid", two, ["--output-channel", "1", "--output-activation", "sigmoid"], 0,
         p + "warning: output 'y' (1x2x16x16) is made by Softmax node 'classes' already; --output-activation "
         "sigmoid applies a second one"),
        ("softmax across the width", softmax_width(tmp), ["--output-channel", "1"], 2,
         p + "output 'y' (1x2x16x16) is made by Softmax node 'classes' across axis -1, not across the channels "
         "(axis 1 in NCHW), so it is not each cell's class probability; give --output-activation none if it is "
         "the probability anyway, or softmax to take it across the channels"),
        ("dynamic, no size", dynamic, ["--output-channel", "1"], 2,
         p + dynamic + ": input 'x' has the dynamic shape batchx3xheightxwidth ('batch', 'height', 'width' not "
         "fixed); give --input-size WxH to pin its width and height"),
        ("open output, no run at the size", open_output(tmp, "window-5x5", window_5x5),
         ["--input-size", "4x4"], 2,
         p + open_output(tmp, "window-5x5", window_5x5) + ": output 'y' has the dynamic shape "
         "batchxclassesxout_hxout_w ('classes', 'out_h', 'out_w' not fixed by the input's sizes); one run of the "
         "network at the input size 4x4 was to size it, but OpenCV 4.6.0 could not run it: it expects "
         "total(os[i]) > 0, found 0; give an input size the network takes"),
        ("open output, run disagrees", open_output(tmp, "two-declared", two_classes_declared),
         ["--input-size", "16x12"], 2,
         p + open_output(tmp, "two-declared", two_classes_declared) + ": output 'y' has the dynamic shape "
         "batchx2xout_hxout_w ('out_h', 'out_w' not fixed by the input's sizes); one run of the network at the "
         "input size 16x12 made an output of 1x1x24x32, which is not of that shape, or not 1xCxhxw or 1xhxwxC "
         "with h, w and C 1..1024"),
        ("fixed size disagrees", small, ok + ["--input-size", "32x16"], 2,
         p + small + ": input 'x' has the fixed width 16 (shape 1x3x16x16), but --input-size gives 32x16"),
        ("bad weights", small, ok + ["--weights", "int4"], 2, p + "--weights int4: expected float, float16 or int8"),
        ("at the limit", padded_network(tmp, LIMIT), ok, 0, ""),
        ("a byte over it", padded_network(tmp, LIMIT + 1), ok, 2,
         p + padded_network(tmp, LIMIT + 1) + ": the network takes 16776745 bytes with --weights float; a model "
         "image holds at most 16776744. Each storage gives: float 16776745 bytes, float16 16776742 bytes (fits), "
         "int8 16776747 bytes"),
        ("two inputs", bad_net("two-inputs"), ok, 2,
         p + bad_net("two-inputs") + ": the network has 2 inputs ('x' 1x3x16x16, 'mask_hint' 1x1x16x16); it must "
         "have one"),
        ("3-channel image out", bad_net("rgb-output"), ok + ["--output-channel", "3"], 2,
         p + "--output-channel 3: output 'y' (1x3x16x16) has 3 channels, so expected 0 to 2"),
        ("corrupt", bad_net("corrupt"), ok, 2,
         p + bad_net("corrupt") + ": not an ONNX model: its protobuf encoding is broken"),
    ]


def test_the_model_tool_refuses_bad_options_and_networks_with_the_cause():
    tmp = scratch("refusals")
    failures = []
    for case, network, options, code, message in refusal_cases(tmp):
        out = os.path.join(tmp, "out.img")
        if os.path.exists(out):
            os.remove(out)
        treatment = ["--input-range", "0..1"]
        if "--no-treatment" in options:
            options, treatment = [o for o in options if o != "--no-treatment"], []
        if message == "MIXED":
            message = ("nailscope-model: give either --input-range or --mean/--scale: --input-range 0..1 already "
                       "sets the mean and scale")
        elif case in ("one mean", "three scales", "two means", "two scales", "bad range"):
            treatment = []
        tail = ["--out", out]
        if "--out-self" in options:
            options, tail = [o for o in options if o != "--out-self"], ["--out", network]
        elif options[-1:] == ["--out"]:
            tail = []
        before = os.stat(network).st_mtime_ns if os.path.isfile(network) else None
        result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", network] + treatment + options + tail, timeout=60)
        first_line = result.stderr.split("\n")[0]
        if result.returncode != code or first_line != message:
            failures.append(f"{case}: exit {result.returncode}, stderr {result.stderr[:400]!r}")
        if code != 0 and os.path.exists(out):
            failures.append(f"{case}: refused but wrote {out}")
        if before is not None and os.stat(network).st_mtime_ns != before:
            failures.append(f"{case}: the network file changed")
    assert not failures, "\n".join(failures)


def test_names_from_the_network_are_printed_escaped():
    """A name holding a carriage return and a terminal escape cannot
    rewrite the message line."""
    import onnx
    model, _ = PATTERNS.build("logits-1")
    model.graph.output[0].name = "y\r\x1b[2K"
    model.graph.node[0].output[0] = "y\r\x1b[2K"
    model.graph.node[0].name = "head\x9b"
    tmp = scratch("escaped")
    path = os.path.join(tmp, "escaped.onnx")
    onnx.save(model, path)
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", path, "--input-range", "0..1", "--out",
                  os.path.join(tmp, "e.img")])
    assert result.returncode == 2
    assert result.stderr.startswith("nailscope-model: output 'y\\x0D\\x1B[2K' (1x1x16x16) is made by Conv node "
                                    "'head\\xC2\\x9B', not by a Sigmoid"), result.stderr


def stored_payload(image_path):
    """The ONNX file inside a network image (after the 408 + 64 bytes of records)."""
    import onnx
    with open(image_path, "rb") as f:
        return onnx.load_model_from_string(f.read()[408 + 64:])


def test_float16_storage_rounds_as_ieee_and_refuses_what_it_cannot_hold():
    """Ties to even, subnormals, the largest value and one that rounds to it,
    read back from the image bit for bit against NumPy's float16."""
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    edge = [1.0, 1 + 2 ** -11, 1 + 3 * 2 ** -11, 2 ** -24, 2 ** -25, 3 * 2 ** -26, 2 ** -26, 6e-5, 65504.0,
            65519.0, -0.0, -1.5e-7, 0.1, 1 / 3, 2049.0, 2051.0]
    tmp = scratch("float16")
    failures = []
    for name, values, code in [("edges", edge, 0), ("too large", edge[:15] + [65520.0], 2)]:
        w = np.array(values + [0.0] * (48 - len(values)), np.float32).reshape(1, 3, 4, 4)
        graph = helper.make_graph(
            [helper.make_node("Conv", ["x", "w"], ["s"], kernel_shape=[4, 4], name="c"),
             helper.make_node("Sigmoid", ["s"], ["y"], name="p")], "f16",
            [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 16, 16])],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 13, 13])], [numpy_helper.from_array(w, "w")])
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
        path, image = os.path.join(tmp, name + ".onnx"), os.path.join(tmp, name.replace(" ", "-") + ".img")
        onnx.save(model, path)
        result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", path, "--input-range", "0..1", "--weights", "float16",
                      "--out", image])
        if result.returncode != code:
            failures.append(f"{name}: exit {result.returncode}: {result.stderr}")
        elif code == 0:
            tensor = stored_payload(image).graph.initializer[0]
            assert tensor.data_type == TensorProto.FLOAT16
            got = np.frombuffer(tensor.raw_data, np.uint16)
            want = w.astype(np.float16).view(np.uint16).ravel()
            if not np.array_equal(got, want):
                failures.append(f"{name}: {np.argwhere(got != want).ravel()} differ")
        elif "initializer 'w' holds 65520.000000, beyond float16's largest value 65504" not in result.stderr:
            failures.append(f"{name}: {result.stderr}")
    assert not failures, "\n".join(failures)


def refused_image(tmp, onnx_name):
    """A network image around a network that nailscope-model refuses: the
    payload of a good image swapped for it, as an image made by another
    build of the tool would be."""
    good = os.path.join(tmp, "loads.img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", os.path.join(ENV["NAIL_BAD_NETS"], "loads.onnx"),
                  "--input-range", "0..1", "--output-activation", "sigmoid", "--out", good])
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
NETWORK_RECORD_BYTES = 64
UNKNOWN_OP_CAUSE = ("has no layer for the operator nail.test.NoSuchOperator of the node that makes 'z': "
                    "replace it, or export the network with operators OpenCV knows")


def test_a_network_that_does_not_load_is_refused_when_wrapped():
    path = os.path.join(ENV["NAIL_BAD_NETS"], "unknown-op.onnx")
    out = os.path.join(scratch("refused"), "unknown-op.img")
    result = run([ENV["NAIL_MODEL_TOOL"], "--onnx", path, "--input-range", "0..1", "--output-activation",
                  "sigmoid", "--out", out])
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


def test_a_network_whose_layers_would_take_too_much_memory_is_refused_before_it_runs():
    # A Resize whose scale makes a layer of gigabytes: our reader does not
    # read the scale's value, OpenCV would allocate it at the first run.
    from onnx import numpy_helper
    tmp = scratch("huge-layer")
    model, _ = PATTERNS.build("resize-nearest")
    scales = next(t for t in model.graph.initializer if t.name == "scales")
    scales.CopyFrom(numpy_helper.from_array(np.array([1, 1, 2, 2 ** 21], np.float32), "scales"))
    onnx_path = os.path.join(tmp, "huge.onnx")
    with open(onnx_path, "wb") as f:
        f.write(model.SerializeToString())
    image = os.path.join(tmp, "huge.img")
    wrapped = run([ENV["NAIL_MODEL_TOOL"], "--onnx", onnx_path, "--input-range", "0..1", "--out", image])
    assert wrapped.returncode == 0, wrapped.stderr
    result = run([ENV["NAIL_NAILSCOPE"], "--inspect", image])
    assert result.returncode == 1
    assert ("rknn_init returned -1: the NPU runtime refused the model image: a layer of the network would take "
            in result.stdout), result.stdout
    assert "would take more than 1073741824 bytes for the input 1x3x16x16" in result.stdout, result.stdout
