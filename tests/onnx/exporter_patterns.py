#!/usr/bin/python3
"""Small networks in the forms that exporters really write, each with the
same network computed by NumPy, for test_network.py:

  identity-weights  weights reached through Identity nodes (torchvision 0.14)
  clip-inputs       Clip whose min and max are inputs (opset 11 and later)
  dynamic           batch x 3 x height x width in and out, named alike
  dynamic-resize    the same in; a Resize by 2 makes an output whose dynamic
                    dims have names of their own (classes, out_h, out_w)
  softmax-2         a 2-class head ending in Softmax across the channels
  logits-2          the same head without it (raw scores)
  logits-1          one channel of logits, no Sigmoid
  nhwc-2            NHWC in and out, 2 classes, Softmax on the last axis
  resize-nearest    Resize by 2, nearest (opset 11: roi and scales)
  resize-linear     Resize by 2, linear, half-pixel centres (opset 13: sizes)
  wide              3 -> 32 -> 1 channels with a ConvTranspose, weights large
                    enough for --weights float16 and int8 to store them
  big               1x1 convolutions 3 -> 1024 -> 4096 -> 1 on 8 x 8: over 16 MiB
                    as float, under it as int8

Each network takes 16 x 16 RGB and treats its input as 0..1 (the tests wrap
them with --input-range 0..1). Every weight is written here; nothing is
downloaded. `build(name, storage)` gives (onnx ModelProto, forward);
forward maps the NCHW float input (1x3xHxW, already treated) to the
network's float output in NCHW, in float64, with the weights as
nailscope-model --weights `storage` stores them.

  exporter_patterns.py FOLDER   writes FOLDER/NAME.onnx for every pattern
"""
import os
import sys

import numpy as np

SIDE = 16


def weights():
    rng = np.random.default_rng(22)
    return {
        "w": rng.uniform(-2, 2, (2, 3, 1, 1)).astype(np.float32),
        "b": rng.uniform(-1, 1, 2).astype(np.float32),
    }


def conv1x1(x, w, b):
    return np.einsum("nchw,oc->nohw", x, w[:, :, 0, 0].astype(np.float64)) + b.astype(np.float64)[None, :, None, None]


def softmax(x, axis):
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


def resize_nearest(x):
    return x.repeat(2, axis=2).repeat(2, axis=3)


def resize_linear(x):
    """Bilinear by 2 with half-pixel centres, edges clamped."""
    n, c, h, w = x.shape

    def axis(size):
        src = (np.arange(2 * size) + 0.5) / 2 - 0.5
        src = np.clip(src, 0, size - 1)
        lo = np.floor(src).astype(int)
        hi = np.minimum(lo + 1, size - 1)
        return lo, hi, src - lo

    ylo, yhi, fy = axis(h)
    xlo, xhi, fx = axis(w)
    rows = x[:, :, ylo, :] * (1 - fy)[None, None, :, None] + x[:, :, yhi, :] * fy[None, None, :, None]
    return rows[:, :, :, xlo] * (1 - fx) + rows[:, :, :, xhi] * fx


def stored(w, storage, axis):
    """w as the stand-in runs it after nailscope-model --weights storage:
    float16 to nearest even; int8 symmetric, one scale per channel of
    `axis` (max |w| / 127 in float32), q = round(w / scale) in float64."""
    if storage == "float":
        return w
    if storage == "float16":
        return w.astype(np.float16).astype(np.float32)
    moved = np.moveaxis(w, axis, 0)
    top = np.abs(moved).reshape(moved.shape[0], -1).max(axis=1).astype(np.float32)
    scale = (top / np.float32(127)).astype(np.float32)
    shape = (-1,) + (1,) * (moved.ndim - 1)
    safe = np.where(scale > 0, scale, 1).astype(np.float64).reshape(shape)
    q = np.clip(np.rint(moved.astype(np.float64) / safe), -127, 127)
    q = np.where(scale.reshape(shape) > 0, q, 0)
    return np.moveaxis((q.astype(np.float32) * scale.reshape(shape)).astype(np.float32), 0, axis)


def conv_transpose2(x, w):
    """ConvTranspose with a 2x2 kernel and stride 2."""
    n, c, h, wd = x.shape
    out = np.zeros((n, w.shape[1], 2 * h, 2 * wd))
    for dy in range(2):
        for dx in range(2):
            out[:, :, dy::2, dx::2] += np.einsum("nchw,co->nohw", x, w[:, :, dy, dx].astype(np.float64))
    return out


def build(name, storage="float"):
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    wt = weights()
    w, b = wt["w"], wt["b"]
    opset = 11
    in_shape, out_shape = [1, 3, SIDE, SIDE], [1, 2, SIDE, SIDE]
    inits = [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b")]
    conv = helper.make_node("Conv", ["x", "w", "b"], ["s"], kernel_shape=[1, 1], name="head")
    nodes = [conv]
    x_name, y_name = "x", "y"

    def scores(x):
        return conv1x1(x, w, b)

    if name == "identity-weights":
        nodes = [helper.make_node("Identity", ["w"], ["w_shared"], name="w_alias"),
                 helper.make_node("Identity", ["b"], ["b_shared"], name="b_alias"),
                 helper.make_node("Conv", ["x", "w_shared", "b_shared"], ["s"], kernel_shape=[1, 1], name="head"),
                 helper.make_node("Softmax", ["s"], ["y"], axis=1, name="classes")]
        opset = 13
        forward = lambda x: softmax(scores(x), 1)
    elif name == "clip-inputs":
        inits += [numpy_helper.from_array(np.array(-1.0, np.float32), "lo"),
                  numpy_helper.from_array(np.array(1.0, np.float32), "hi")]
        nodes += [helper.make_node("Clip", ["s", "lo", "hi"], ["c"], name="bounded"),
                  helper.make_node("Softmax", ["c"], ["y"], axis=1, name="classes")]
        forward = lambda x: softmax(np.clip(scores(x), -1.0, 1.0), 1)
    elif name == "dynamic":
        in_shape, out_shape = ["batch", 3, "height", "width"], ["batch", 2, "height", "width"]
        nodes += [helper.make_node("Softmax", ["s"], ["y"], axis=1, name="classes")]
        opset = 13
        forward = lambda x: softmax(scores(x), 1)
    elif name == "dynamic-resize":
        in_shape, out_shape = ["batch", 3, "height", "width"], ["batch", "classes", "out_h", "out_w"]
        inits = [numpy_helper.from_array(w[1:], "w"), numpy_helper.from_array(b[1:], "b"),
                 numpy_helper.from_array(np.array([], np.float32), "roi"),
                 numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), "scales")]
        nodes = [helper.make_node("Conv", ["x", "w", "b"], ["s"], kernel_shape=[1, 1], name="head"),
                 helper.make_node("Resize", ["s", "roi", "scales"], ["u"], mode="nearest",
                                  coordinate_transformation_mode="asymmetric", nearest_mode="floor", name="up"),
                 helper.make_node("Sigmoid", ["u"], ["y"], name="probability")]
        forward = lambda x: 1.0 / (1.0 + np.exp(-resize_nearest(conv1x1(x, w[1:], b[1:]))))
    elif name == "softmax-2":
        nodes += [helper.make_node("Softmax", ["s"], ["y"], axis=1, name="classes")]
        opset = 13
        forward = lambda x: softmax(scores(x), 1)
    elif name == "logits-2":
        nodes = [helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[1, 1], name="head")]
        forward = scores
    elif name == "logits-1":
        inits = [numpy_helper.from_array(w[1:], "w"), numpy_helper.from_array(b[1:], "b")]
        nodes = [helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[1, 1], name="head")]
        out_shape = [1, 1, SIDE, SIDE]
        forward = lambda x: conv1x1(x, w[1:], b[1:])
    elif name == "nhwc-2":
        in_shape, out_shape = [1, SIDE, SIDE, 3], [1, SIDE, SIDE, 2]
        x_name, y_name = "image", "classes"
        nodes = [helper.make_node("Transpose", ["image"], ["x"], perm=[0, 3, 1, 2], name="to_nchw"), conv,
                 helper.make_node("Transpose", ["s"], ["t"], perm=[0, 2, 3, 1], name="to_nhwc"),
                 helper.make_node("Softmax", ["t"], ["classes"], axis=3, name="classes")]
        opset = 13
        forward = lambda x: softmax(scores(x), 1)
    elif name in ("resize-nearest", "resize-linear"):
        out_shape = [1, 1, 2 * SIDE, 2 * SIDE]
        inits = [numpy_helper.from_array(w[1:], "w"), numpy_helper.from_array(b[1:], "b")]
        nodes = [helper.make_node("Conv", ["x", "w", "b"], ["s"], kernel_shape=[1, 1], name="head")]
        if name == "resize-nearest":
            inits += [numpy_helper.from_array(np.array([], np.float32), "roi"),
                      numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), "scales")]
            nodes.append(helper.make_node("Resize", ["s", "roi", "scales"], ["u"], mode="nearest",
                                          coordinate_transformation_mode="asymmetric", nearest_mode="floor",
                                          name="up"))
            up = resize_nearest
        else:
            opset = 13
            inits += [numpy_helper.from_array(np.array([1, 1, 2 * SIDE, 2 * SIDE], np.int64), "sizes")]
            nodes.append(helper.make_node("Resize", ["s", "", "", "sizes"], ["u"], mode="linear",
                                          coordinate_transformation_mode="half_pixel", name="up"))
            up = resize_linear
        nodes.append(helper.make_node("Sigmoid", ["u"], ["y"], name="probability"))
        forward = lambda x: 1.0 / (1.0 + np.exp(-up(conv1x1(x, w[1:], b[1:]))))
    elif name == "wide":
        rng = np.random.default_rng(7)
        w1 = rng.normal(0, 1, (32, 3, 1, 1)).astype(np.float32)
        w2 = rng.normal(0, 0.3, (32, 4, 2, 2)).astype(np.float32)  # ConvTranspose: C_in x C_out
        w3 = rng.normal(0, 0.5, (1, 4, 1, 1)).astype(np.float32)
        inits = [numpy_helper.from_array(v, k) for k, v in (("w1", w1), ("w2", w2), ("w3", w3))]
        nodes = [helper.make_node("Conv", ["x", "w1"], ["h"], kernel_shape=[1, 1], name="spread"),
                 helper.make_node("Relu", ["h"], ["r"], name="relu"),
                 helper.make_node("ConvTranspose", ["r", "w2"], ["u"], kernel_shape=[2, 2], strides=[2, 2],
                                  name="up"),
                 helper.make_node("Conv", ["u", "w3"], ["s"], kernel_shape=[1, 1], name="head"),
                 helper.make_node("Sigmoid", ["s"], ["y"], name="probability")]
        out_shape = [1, 1, 2 * SIDE, 2 * SIDE]
        v1, v2, v3 = stored(w1, storage, 0), stored(w2, storage, 1), stored(w3, storage, 0)
        zero = np.zeros(32, np.float32)
        forward = lambda x: 1.0 / (1.0 + np.exp(-conv1x1(conv_transpose2(np.maximum(conv1x1(x, v1, zero), 0), v2),
                                                          v3, np.zeros(1, np.float32))))
    elif name == "big":
        rng = np.random.default_rng(8)
        side = 8
        in_shape, out_shape = [1, 3, side, side], [1, 1, side, side]
        w1 = rng.normal(0, 1, (1024, 3, 1, 1)).astype(np.float32)
        w2 = rng.normal(0, 0.03, (4096, 1024, 1, 1)).astype(np.float32)
        w3 = rng.normal(0, 0.02, (1, 4096, 1, 1)).astype(np.float32)
        inits = [numpy_helper.from_array(v, k) for k, v in (("w1", w1), ("w2", w2), ("w3", w3))]
        nodes = [helper.make_node("Conv", ["x", "w1"], ["a"], kernel_shape=[1, 1], name="c1"),
                 helper.make_node("Relu", ["a"], ["ra"], name="r1"),
                 helper.make_node("Conv", ["ra", "w2"], ["b"], kernel_shape=[1, 1], name="c2"),
                 helper.make_node("Relu", ["b"], ["rb"], name="r2"),
                 helper.make_node("Conv", ["rb", "w3"], ["s"], kernel_shape=[1, 1], name="c3"),
                 helper.make_node("Sigmoid", ["s"], ["y"], name="probability")]
        v1, v2, v3 = (stored(v, storage, 0) for v in (w1, w2, w3))

        def forward(x):
            a = np.maximum(conv1x1(x, v1, np.zeros(1024, np.float32)), 0)
            b = np.maximum(conv1x1(a, v2, np.zeros(4096, np.float32)), 0)
            return 1.0 / (1.0 + np.exp(-conv1x1(b, v3, np.zeros(1, np.float32))))
    else:
        raise ValueError(name)
    graph = helper.make_graph(nodes, name, [helper.make_tensor_value_info(x_name, TensorProto.FLOAT, in_shape)],
                              [helper.make_tensor_value_info(y_name, TensorProto.FLOAT, out_shape)], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model, forward


NAMES = ["identity-weights", "clip-inputs", "dynamic", "dynamic-resize", "softmax-2", "logits-2", "logits-1",
         "nhwc-2", "resize-nearest", "resize-linear", "wide", "big"]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name in NAMES:
        model, _ = build(name)
        with open(os.path.join(folder, name + ".onnx"), "wb") as f:
            f.write(model.SerializeToString())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
