#!/usr/bin/python3
"""Networks that nailscope-model and the stand-in must refuse, each one
small and written here: two inputs, a 3-channel output, a dynamic shape
(and one whose output's dims are named apart from the input's), a
2-class Softmax head (well formed: for the network record's checks), a
corrupt file (a good network cut short), and an operator that OpenCV does
not know (well formed, so only loading it can fail); and one network of
the same sizes that loads.

  bad_networks.py FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def conv_model(inputs, output_shape, extra_nodes=(), out_channels=1):
    weight = numpy_helper.from_array(np.full((out_channels, 3, 1, 1), 0.01, np.float32), "w")
    nodes = [helper.make_node("Conv", [inputs[0].name, "w"], ["y"], kernel_shape=[1, 1])]
    nodes += list(extra_nodes)
    graph = helper.make_graph(nodes, "bad", inputs,
                              [helper.make_tensor_value_info(nodes[-1].output[0], TensorProto.FLOAT, output_shape)],
                              [weight])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    return model


def image(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    models = {
        "two-inputs.onnx": conv_model([image("x", [1, 3, 16, 16]), image("mask_hint", [1, 1, 16, 16])],
                                      [1, 1, 16, 16]),
        "rgb-output.onnx": conv_model([image("x", [1, 3, 16, 16])], [1, 3, 16, 16], out_channels=3),
        "softmax-2.onnx": conv_model([image("x", [1, 3, 16, 16])], [1, 2, 16, 16],
                                     [helper.make_node("Softmax", ["y"], ["p"], axis=1)], out_channels=2),
        "dynamic.onnx": conv_model([image("x", [1, 3, "height", "width"])], [1, 1, "height", "width"]),
        # The output's sizes named apart from the input's: only a run can size
        # them, which a build without OpenCV's DNN cannot make.
        "open-output.onnx": conv_model([image("x", [1, 3, "height", "width"])], [1, 1, "out_h", "out_w"],
                                       [helper.make_node("Sigmoid", ["y"], ["p"])]),
        "unknown-op.onnx": conv_model([image("x", [1, 3, 16, 16])], [1, 1, 16, 16],
                                      [helper.make_node("NoSuchOperator", ["y"], ["z"], domain="nail.test")]),
        # Of the same sizes as unknown-op.onnx, and loads: the image around
        # it takes the other's network in the tests.
        "loads.onnx": conv_model([image("x", [1, 3, 16, 16])], [1, 1, 16, 16],
                                 [helper.make_node("Sigmoid", ["y"], ["z"])]),
    }
    for name, model in models.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(model.SerializeToString())
    good = models["rgb-output.onnx"].SerializeToString()
    with open(os.path.join(folder, "corrupt.onnx"), "wb") as f:
        f.write(good[: len(good) // 2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
