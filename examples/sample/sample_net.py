#!/usr/bin/python3
"""The sample's test network: a small segmentation network with fixed
weights that finds the sample scene's pink nails, written as ONNX with
Debian's python3-onnx, and the same network computed with NumPy.

  sample_net.py OUT.onnx [--size WxH] [--layout nchw|nhwc] [--logits]
                [--bgr] [--mean M,M,M] [--scale S,S,S]

--size is the input (default 320x320, the demo model's; both sides a
multiple of 4); the output is half of it each way. --bgr, --mean and
--scale state the input treatment that the model image will carry
(network channel k = (byte - mean[k]) * scale[k], channel 0 from the
pixel's B with --bgr): the first layer undoes it, so every treatment gives
the same function of the camera's R, G, B bytes. --logits leaves out the
final Sigmoid, so the output leaves 0..1 (a network exported without it).

The network, per 2x2 input block: the per-channel absolute distance of the
colour to the nail colour (two 1x1 convolutions, Concat, BatchNormalization,
Relu), averaged by a stride-2 convolution; a coarser context of that by
another stride-2 convolution, brought back up by a ConvTranspose and added;
then a Sigmoid. Every weight is written here; nothing is downloaded.
"""
import argparse
import sys

import numpy as np

NAIL_COLOUR = (236.0, 140.0, 170.0)  # examples/sample/hand_scene.h
DISTANCE = 45.0   # a summed channel distance of 45 halves the logit
SHARPNESS = 8.0   # the logit of a perfect match
CONTEXT = 0.2     # the coarse context's share of the distance
BN_EPSILON = 1e-5


def nodes(treatment, logits=False):
    """The graph in NCHW, as (op, inputs, output, attributes); weights as
    float32 arrays keyed by name."""
    order, mean, scale = treatment
    # diff_j = byte_j - nail_j, where byte_j arrives as network channel k
    # (src(k) = j) holding (byte_j - mean_k) * scale_k.
    w_diff = np.zeros((3, 3, 1, 1), np.float32)
    b_diff = np.zeros(3, np.float32)
    for k in range(3):
        j = 2 - k if order == "bgr" else k
        w_diff[j, k, 0, 0] = 1.0 / scale[k]
        b_diff[j] = mean[k] - NAIL_COLOUR[j]
    weights = {
        "w_diff": w_diff, "b_diff": b_diff,
        "w_neg": -w_diff, "b_neg": -b_diff,
        "bn_scale": np.full(6, 1.0 / DISTANCE, np.float32),
        "bn_bias": np.zeros(6, np.float32),
        "bn_mean": np.zeros(6, np.float32),
        "bn_var": np.ones(6, np.float32),
        "w_block": np.full((1, 6, 2, 2), 0.25, np.float32),
        "w_coarse": np.full((1, 1, 2, 2), 0.25, np.float32),
        "w_up": np.full((1, 1, 2, 2), -SHARPNESS * CONTEXT, np.float32),
        "w_near": np.full((1, 1, 1, 1), -SHARPNESS * (1.0 - CONTEXT), np.float32),
        "b_near": np.full(1, SHARPNESS, np.float32),
    }
    graph = [
        ("Conv", ["x", "w_diff", "b_diff"], "diff", {}),
        ("Conv", ["x", "w_neg", "b_neg"], "neg", {}),
        ("Concat", ["diff", "neg"], "both", {"axis": 1}),
        ("BatchNormalization", ["both", "bn_scale", "bn_bias", "bn_mean", "bn_var"], "norm",
         {"epsilon": BN_EPSILON}),
        ("Relu", ["norm"], "apart", {}),
        ("Conv", ["apart", "w_block"], "block", {"strides": [2, 2]}),
        ("Conv", ["block", "w_coarse"], "coarse", {"strides": [2, 2]}),
        ("ConvTranspose", ["coarse", "w_up"], "context", {"strides": [2, 2]}),
        ("Conv", ["block", "w_near", "b_near"], "near", {}),
        ("Add", ["near", "context"], "logit", {}),
        ("Sigmoid", ["logit"], "y", {}),
    ]
    if logits:
        graph[-2] = ("Add", ["near", "context"], "y", {})
        del graph[-1]
    return graph, weights


def write(path, width, height, layout, treatment, logits=False):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    graph, weights = nodes(treatment, logits)
    onnx_nodes = []
    for op, ins, out, attrs in graph:
        if op in ("Conv", "ConvTranspose"):  # optional in ONNX, needed by OpenCV's importer
            attrs = dict(attrs, kernel_shape=list(weights[ins[1]].shape[2:]))
        onnx_nodes.append(helper.make_node(op, ins, [out], **attrs))
    if layout == "nhwc":
        x_shape, y_shape = [1, height, width, 3], [1, height // 2, width // 2, 1]
        onnx_nodes.insert(0, helper.make_node("Transpose", ["image"], ["x"], perm=[0, 3, 1, 2]))
        onnx_nodes.append(helper.make_node("Transpose", ["y"], ["probability"], perm=[0, 2, 3, 1]))
        names = ("image", "probability")
    else:
        x_shape, y_shape = [1, 3, height, width], [1, 1, height // 2, width // 2]
        names = ("x", "y")
    model = helper.make_model(
        helper.make_graph(
            onnx_nodes, "sample_net",
            [helper.make_tensor_value_info(names[0], TensorProto.FLOAT, x_shape)],
            [helper.make_tensor_value_info(names[1], TensorProto.FLOAT, y_shape)],
            [numpy_helper.from_array(v, k) for k, v in weights.items()]),
        producer_name="nail sample_net.py", opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def conv(x, w, b=None, stride=1):
    """NCHW convolution without padding, in float64."""
    k = w.shape[2]
    n, c, h, wd = x.shape
    oh, ow = (h - k) // stride + 1, (wd - k) // stride + 1
    out = np.zeros((n, w.shape[0], oh, ow))
    for dy in range(k):
        for dx in range(k):
            patch = x[:, :, dy:dy + stride * (oh - 1) + 1:stride, dx:dx + stride * (ow - 1) + 1:stride]
            out += np.einsum("nchw,oc->nohw", patch, w[:, :, dy, dx].astype(np.float64))
    if b is not None:
        out += b.astype(np.float64)[None, :, None, None]
    return out


def conv_transpose(x, w, stride):
    """ConvTranspose with kernel == stride (no overlap), in float64."""
    k = w.shape[2]
    n, c, h, wd = x.shape
    out = np.zeros((n, w.shape[1], h * stride, wd * stride))
    for dy in range(k):
        for dx in range(k):
            out[:, :, dy::stride, dx::stride] += np.einsum("nchw,co->nohw", x, w[:, :, dy, dx].astype(np.float64))
    return out


def forward(x, treatment, logits=False):
    """The network on an NCHW float input, every node in float64."""
    graph, weights = nodes(treatment, logits)
    values = dict(weights)
    values["x"] = x.astype(np.float64)
    for op, ins, out, attrs in graph:
        a = [values[name] for name in ins]
        if op == "Conv":
            values[out] = conv(a[0], a[1], a[2] if len(a) > 2 else None, attrs.get("strides", [1])[0])
        elif op == "ConvTranspose":
            values[out] = conv_transpose(a[0], a[1], attrs["strides"][0])
        elif op == "Concat":
            values[out] = np.concatenate(a, axis=attrs["axis"])
        elif op == "BatchNormalization":
            g, beta, mu, var = (v.astype(np.float64)[None, :, None, None] for v in a[1:])
            values[out] = g * (a[0] - mu) / np.sqrt(var + np.float64(np.float32(attrs["epsilon"]))) + beta
        elif op == "Relu":
            values[out] = np.maximum(a[0], 0.0)
        elif op == "Add":
            values[out] = a[0] + a[1]
        elif op == "Sigmoid":
            values[out] = 1.0 / (1.0 + np.exp(-a[0]))
        else:
            raise ValueError(op)
    return values["y"]


def treated_input(pixels, treatment):
    """Height x width x 3 bytes (R, G, B) to the network's NCHW input, the
    treatment in single precision as the stand-in computes it."""
    order, mean, scale = treatment
    source = pixels[:, :, ::-1] if order == "bgr" else pixels
    t = (source.astype(np.float32) - np.array(mean, np.float32)) * np.array(scale, np.float32)
    return t.transpose(2, 0, 1)[None].astype(np.float32)


def triple(text):
    values = [float(v) for v in text.split(",")]
    if len(values) != 3:
        raise argparse.ArgumentTypeError("expected three numbers A,B,C")
    return values


def size(text):
    w, _, h = text.partition("x")
    width, height = int(w), int(h)
    if width < 4 or height < 4 or width % 4 or height % 4:
        raise argparse.ArgumentTypeError("expected WxH, both multiples of 4")
    return width, height


def treatment_options(parser):
    parser.add_argument("--bgr", action="store_true")
    parser.add_argument("--mean", type=triple, default=[0.0, 0.0, 0.0])
    parser.add_argument("--scale", type=triple, default=[1.0, 1.0, 1.0])


def treatment_of(args):
    return ("bgr" if args.bgr else "rgb", args.mean, args.scale)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--size", type=size, default=(320, 320))
    parser.add_argument("--layout", choices=["nchw", "nhwc"], default="nchw")
    parser.add_argument("--logits", action="store_true")
    treatment_options(parser)
    args = parser.parse_args()
    write(args.out, args.size[0], args.size[1], args.layout, treatment_of(args), args.logits)
    return 0


if __name__ == "__main__":
    sys.exit(main())
