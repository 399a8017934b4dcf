"""Real PyTorch 1.13 / torchvision 0.14 exports (Debian's python3-torch and
python3-torchvision) through nailscope-model and the stand-in, against
PyTorch's own forward pass on the input memory the stand-in saw: the repairs
that these exports need are made and stated, and every output byte is the
one PyTorch's probability quantises to (within one step at a rounding tie).
Networks are built with weights=None: nothing is downloaded. Run by CTest
with the environment of test_network.py.
"""
import os
import subprocess

import numpy as np
import pytest

torch = pytest.importorskip("torch")
torchvision = pytest.importorskip("torchvision")
nn = torch.nn
F = torch.nn.functional

ENV = os.environ
MEAN = np.array([0.485, 0.456, 0.406])
STD = np.array([0.229, 0.224, 0.225])


class SegmentationOut(nn.Module):
    """torchvision's segmentation networks return a dict; exporters take its "out"."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, x):
        return self.net(x)["out"]


class UNet(nn.Module):
    """A small UNet as trainers write one: BatchNorm, ReLU6 (exported as
    Clip), a ConvTranspose, skip connections and an upsampling."""

    def __init__(self, up):
        super().__init__()
        self.up = up
        self.d1 = nn.Sequential(nn.Conv2d(3, 8, 3, padding=1), nn.BatchNorm2d(8), nn.ReLU())
        self.d2 = nn.Sequential(nn.Conv2d(8, 16, 3, padding=1, stride=2), nn.BatchNorm2d(16), nn.ReLU6())
        self.d3 = nn.Sequential(nn.Conv2d(16, 32, 3, padding=1, stride=2), nn.ReLU())
        self.t3 = nn.ConvTranspose2d(32, 16, 2, stride=2)
        self.u2 = nn.Conv2d(32, 8, 3, padding=1)
        self.head = nn.Conv2d(16, 1, 1)

    def forward(self, x):
        a = self.d1(x)
        b = self.d2(a)
        u = torch.relu(self.u2(torch.cat([self.t3(self.d3(b)), b], 1)))
        u = F.interpolate(u, scale_factor=2, mode=self.up, **({"align_corners": False} if self.up == "bilinear" else {}))
        return torch.sigmoid(self.head(torch.cat([u, a], 1)))


def randomised(net):
    """Untrained, with BatchNorm statistics of its own; a UNet's head made
    strong enough that the smooth test frame gives many probabilities."""
    torch.manual_seed(22)
    with torch.no_grad():
        for name, m in net.named_modules():
            if isinstance(m, nn.BatchNorm2d):
                m.running_mean.uniform_(-0.1, 0.1)
                m.running_var.uniform_(0.5, 1.5)
            if isinstance(m, nn.Conv2d) and name == "head":
                m.weight.mul_(8)
    return net.eval()


def lraspp():
    torch.manual_seed(1)
    return SegmentationOut(torchvision.models.segmentation.lraspp_mobilenet_v3_large(
        weights=None, weights_backbone=None, num_classes=2))


SOFTMAX_1 = ["--output-channel", "1", "--output-activation", "softmax"]
# The output's dynamic axes as a trainer writes them: named as the input's
# (the exporter names the class axis itself), or with names of their own.
LIKE_INPUT = {0: "batch", 2: "height", 3: "width"}
OWN_NAMES = {0: "batch", 1: "classes", 2: "out_h", 3: "out_w"}

# (case, network, side, opset, the output's dynamic axes (None: fixed sizes),
# nailscope-model options, repair printed, distinct output values at least).
# An untrained MobileNetV3 gives nearly the same probability everywhere on the
# smooth test frame: those cases check the repair and the road, the UNet
# cases the values too. The dynamic cases run at a size they were not
# exported at, and not square.
CASES = [
    ("lraspp-opset11", lraspp, 160, 11, None, SOFTMAX_1, "repaired: folded 7 Identity nodes on initializers", 2),
    ("lraspp-opset13-dynamic", lraspp, 160, 13, LIKE_INPUT, SOFTMAX_1 + ["--input-size", "160x128"],
     "repaired: input 'x' fixed at 1x3x128x160 in the network", 2),
    ("unet-transpose-nearest-opset11", lambda: UNet("nearest"), 64, 11, None, [],
     "repaired: Clip '/d2/d2.2/Clip': min/max inputs made attributes", 8),
    ("unet-bilinear-opset13-dynamic", lambda: UNet("bilinear"), 64, 13, OWN_NAMES, ["--input-size", "64x48"],
     "output 'y' batchxclassesxout_hxout_w, probability channel 0 of 1 NCHW, as it is; run it with --input-size "
     "64x48 --output-size 64x48", 8),
]


@pytest.mark.parametrize("case,make,side,opset,out_axes,tool_args,repair,distinct", CASES, ids=[c[0] for c in CASES])
def test_a_pytorch_export_runs_as_pytorch_computes_it(case, make, side, opset, out_axes, tool_args, repair, distinct):
    tmp = os.path.join(ENV["NAIL_WORK"], "torch-" + case)
    os.makedirs(tmp, exist_ok=True)
    net = randomised(make())
    onnx_path, image = os.path.join(tmp, "net.onnx"), os.path.join(tmp, "net.img")
    axes = {"x": {0: "batch", 2: "height", 3: "width"}, "y": out_axes}
    torch.onnx.export(net, torch.zeros(1, 3, side, side), onnx_path, opset_version=opset, input_names=["x"],
                      output_names=["y"], **({"dynamic_axes": axes} if out_axes else {}))
    imagenet = "--output-activation" in tool_args
    result = subprocess.run([ENV["NAIL_MODEL_TOOL"], "--onnx", onnx_path, "--input-range",
                             "imagenet" if imagenet else "0..1", "--out", image] + tool_args,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert repair in result.stdout, result.stdout
    run = subprocess.run([ENV["NAIL_RUNNER"], image, tmp], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    layout = dict((line.split()[0], line.split()[1:]) for line in open(os.path.join(tmp, "layout.txt")))
    width, height, stride = (int(v) for v in layout["input"])
    out_w, out_h, zp = (int(v) for v in layout["output"][:3])
    scale = float.fromhex(layout["output"][3])
    assert layout["frame"] == ["0"]
    memory = np.fromfile(os.path.join(tmp, "input.bin"), np.uint8)
    pixels = memory[: height * stride * 3].reshape(height, stride, 3)[:, :width].astype(np.float32)
    # The stand-in's treatment, in single precision as it computes it.
    if imagenet:
        treated = (pixels - (255 * MEAN).astype(np.float32)) * (1 / (255 * STD)).astype(np.float32)
    else:
        treated = pixels * np.float32(1 / 255)
    with torch.no_grad():
        y = net(torch.from_numpy(np.ascontiguousarray(treated.transpose(2, 0, 1)[None]))).double()
    probability = (torch.softmax(y, 1)[0, 1] if imagenet else y[0, 0]).numpy()
    expected = np.clip(np.rint(probability / scale) + zp, -128, 127)
    got = np.fromfile(os.path.join(tmp, "output.bin"), np.int8)[: out_h * out_w].reshape(out_h, out_w)
    steps = np.abs(got - expected)
    assert steps.max() <= 1, steps.max()
    assert np.mean(steps == 0) >= 0.999, np.mean(steps == 0)
    assert len(np.unique(got)) >= distinct
    print(f"{case}: {got.size} cells, {int((steps > 0).sum())} one step off PyTorch")
