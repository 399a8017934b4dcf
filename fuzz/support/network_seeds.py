#!/usr/bin/python3
"""Seeds of the network_road fuzz target: small networks of the one form
the stand-in runs (1x3x16x16 in, one channel out), some that OpenCV
imports and runs, and the shapes of hostile ones: a tensor whose dims claim
more than its data, negative or huge dims, external data, window, group
and axis attributes that divide by zero or index out of range, and inputs
that name nothing or are missing.

  network_seeds.py FOLDER
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

X = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 16, 16])


def model(nodes, inits, out_shape=(1, 1, 16, 16), opset=11):
    out = helper.make_tensor_value_info(nodes[-1].output[0], TensorProto.FLOAT, list(out_shape))
    graph = helper.make_graph(nodes, "seed", [X], [out], inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 6
    return m.SerializeToString()


def weight(name, shape, value=0.01):
    return numpy_helper.from_array(np.full(shape, value, np.float32), name)


def conv(inp, out, w, **attrs):
    return helper.make_node("Conv", [inp, w], [out], name=out, **attrs)


def sig(inp, out="p"):
    return helper.make_node("Sigmoid", [inp], [out], name=out)


def claimed(name, dims, data_shape):
    """A tensor whose dims say one thing and whose data holds another."""
    t = weight(name, data_shape)
    del t.dims[:]
    t.dims.extend(dims)
    return t


def seeds():
    w1 = weight("w", (1, 3, 1, 1))
    w3 = weight("w", (1, 3, 3, 3))
    yield "conv-sigmoid", model([conv("x", "y", "w", kernel_shape=[1, 1]), sig("y")], [w1])
    yield "conv3-relu-conv", model([conv("x", "a", "w8", kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
                                    helper.make_node("Relu", ["a"], ["b"], name="b"),
                                    conv("b", "y", "w1", kernel_shape=[1, 1]), sig("y")],
                                   [weight("w8", (8, 3, 3, 3)), weight("w1", (1, 8, 1, 1))])
    yield "depthwise", model([conv("x", "a", "wd", kernel_shape=[3, 3], pads=[1, 1, 1, 1], group=3),
                              conv("a", "y", "w", kernel_shape=[1, 1]), sig("y")],
                             [weight("wd", (3, 1, 3, 3)), w1])
    yield "pool-upsample", model([helper.make_node("MaxPool", ["x"], ["a"], name="a", kernel_shape=[2, 2],
                                                   strides=[2, 2]),
                                  conv("a", "b", "w", kernel_shape=[1, 1]),
                                  helper.make_node("Resize", ["b", "roi", "scales"], ["y"], name="y",
                                                   mode="nearest"), sig("y")],
                                 [w1, numpy_helper.from_array(np.zeros(0, np.float32), "roi"),
                                  numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), "scales")])
    yield "convtranspose", model([conv("x", "a", "w", kernel_shape=[2, 2], strides=[2, 2]),
                                  helper.make_node("ConvTranspose", ["a", "wt"], ["y"], name="y",
                                                   kernel_shape=[2, 2], strides=[2, 2]), sig("y")],
                                 [weight("w", (1, 3, 2, 2)), weight("wt", (1, 1, 2, 2))])
    yield "concat-bn", model([conv("x", "a", "w", kernel_shape=[1, 1]),
                              helper.make_node("Concat", ["a", "a"], ["b"], name="b", axis=1),
                              helper.make_node("BatchNormalization", ["b", "s", "o", "m", "v"], ["c"], name="c"),
                              conv("c", "y", "w2", kernel_shape=[1, 1]), sig("y")],
                             [w1, weight("s", (2,), 1.0), weight("o", (2,), 0.0), weight("m", (2,), 0.0),
                              weight("v", (2,), 1.0), weight("w2", (1, 2, 1, 1))])
    yield "nhwc-transpose", model([helper.make_node("Transpose", ["x"], ["a"], name="a", perm=[0, 2, 3, 1]),
                                   helper.make_node("Transpose", ["a"], ["b"], name="b", perm=[0, 3, 1, 2]),
                                   conv("b", "y", "w", kernel_shape=[1, 1]), sig("y")], [w1])
    # Hostile shapes: each refused by our checks today.
    base = [conv("x", "y", "w", kernel_shape=[1, 1]), sig("y")]
    yield "dims-past-data", model(base, [claimed("w", [64, 3, 1, 1], (1, 3, 1, 1))])
    yield "dims-huge", model(base, [claimed("w", [1 << 40, 3, 1, 1], (1, 3, 1, 1))])
    yield "dims-negative", model(base, [claimed("w", [-1, 3, 1, 1], (1, 3, 1, 1))])
    ext = weight("w", (1, 3, 1, 1))
    ext.data_location = TensorProto.EXTERNAL
    ext.external_data.add(key="location", value="weights.bin")
    yield "external-data", model(base, [ext])
    for attr, value in (("group", 0), ("strides", [0, 0]), ("dilations", [0, 1]), ("pads", [-1, 0, 0, 0]),
                        ("kernel_shape", [0, 0])):
        attrs = {"kernel_shape": [1, 1], attr: value}
        yield f"conv-{attr}", model([conv("x", "y", "w", **attrs), sig("y")], [w1])
    yield "conv3-group2", model([conv("x", "y", "w", kernel_shape=[3, 3], pads=[1, 1, 1, 1], group=2), sig("y")],
                                [w3])
    yield "pool-stride0", model([helper.make_node("AveragePool", ["x"], ["a"], name="a", kernel_shape=[2, 2],
                                                  strides=[0, 0]), conv("a", "y", "w", kernel_shape=[1, 1]),
                                 sig("y")], [w1], (1, 1, 8, 8))
    yield "transpose-perm", model([helper.make_node("Transpose", ["x"], ["a"], name="a", perm=[0, 0, 3, 1]),
                                   conv("a", "y", "w", kernel_shape=[1, 1]), sig("y")], [w1])
    yield "concat-axis", model([conv("x", "a", "w", kernel_shape=[1, 1]),
                                helper.make_node("Concat", ["a", "a"], ["y"], name="y", axis=99), sig("y")], [w1])
    const = helper.make_node("Constant", [], ["w"], name="w", value=claimed("v", [8, 3, 1, 1], (1, 3, 1, 1)))
    yield "constant-dims", model([const] + base, [])
    # What the fuzzer found reaching OpenCV before our checks knew them:
    # an input that names nothing (SEGV in the importer), and nodes short
    # of the inputs the importer reads by position (protobuf's bounds check).
    yield "undefined-input", model([conv("x", "y", "w3", kernel_shape=[1, 1]), sig("y")], [w1])
    yield "transpose-no-input", model([helper.make_node("Transpose", [], ["a"], name="a", perm=[0, 1, 2, 3]),
                                       conv("a", "y", "w", kernel_shape=[1, 1]), sig("y")], [w1])
    yield "resize-no-scales", model([conv("x", "b", "w", kernel_shape=[1, 1]),
                                     helper.make_node("Resize", ["b"], ["y"], name="y"), sig("y")], [w1])
    yield "identity-initializer", model([helper.make_node("Identity", ["w0"], ["w"], name="id")] + base,
                                        [weight("w0", (1, 3, 1, 1))])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name + ".onnx"), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
