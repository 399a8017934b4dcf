"""Model images for the project's stand-in NPU runtime (librknnmrt.so built
from rknn_standin/, whose image format is rknn_standin/FORMAT.md), so that
a session opens on a PC. The stand-in runs no network: an image declares
the tensors the runtime reports and the rule its run writes the output by.

    image = standin.model_image((320, 320), (160, 160), colour=(236, 140, 170))
    with nailpipe.Session(image, (320, 320), (160, 160)) as session: ...

onnx_model_image() wraps an ONNX network into an image with the
nailscope-model tool, for a stand-in that runs ONNX networks."""
import dataclasses
import os
import shutil
import struct
import subprocess
import tempfile

MAGIC = b"RKSI"
VERSION = 1
FIXED_BYTES = 408
NAME_BYTES = 32
TOOL_ENV = "NAILPIPE_MODEL_TOOL"

# Enumerations of the runtime's interface and of the image.
TENSOR_NHWC = 1
TENSOR_INT8, TENSOR_UINT8 = 2, 3
QNT_AFFINE_ASYMMETRIC = 2
RUN_NOTHING, RUN_CONSTANT, RUN_PATTERN, RUN_COPY, RUN_SAMPLE, RUN_COLOUR = range(6)
MEMORY_AS_ASKED, MEMORY_FIXED, MEMORY_ASKED_PLUS = range(3)
FAIL_NONE, FAIL_INIT, FAIL_QUERY_IN_OUT_NUM, FAIL_QUERY_INPUT_ATTR, FAIL_QUERY_OUTPUT_ATTR, \
    FAIL_CREATE_MEM, FAIL_SET_IO_MEM, FAIL_RUN = range(8)
KIND_ERROR_CODE, KIND_ZERO_CONTEXT, KIND_ERROR_WITH_CONTEXT, KIND_NULL_MEMORY, \
    KIND_NULL_VIRT_ADDR = range(5)


@dataclasses.dataclass
class Tensor:
    """One tensor's attribute record, as the runtime's queries report it."""
    index: int = 0
    n_dims: int = 4
    dims: tuple = (0,) * 16
    name: str = ""
    n_elems: int = 0
    size: int = 0
    fmt: int = TENSOR_NHWC
    type: int = TENSOR_INT8
    qnt_type: int = QNT_AFFINE_ASYMMETRIC
    fl: int = 0
    zp: int = 0
    scale: float = 1.0
    w_stride: int = 0
    size_with_stride: int = 0
    pass_through: int = 0
    h_stride: int = 0


@dataclasses.dataclass
class Run:
    """What rknn_run writes into the output memory (FORMAT.md, Run)."""
    mode: int = RUN_SAMPLE
    constant: int = 0
    pattern_seed: int = 0
    pattern_step: int = 1
    sample_channel: int = 1
    sample_bias: int = -128
    colour: tuple = (255, 0, 0)
    colour_radius: float = 64.0
    scribble_input: bool = False
    scribble_byte: int = 0xEE


@dataclasses.dataclass
class Failure:
    """Which call fails, from which occurrence on (per context, from 1), how."""
    point: int = FAIL_NONE
    occurrence: int = 1
    kind: int = KIND_ERROR_CODE
    code: int = -1


@dataclasses.dataclass
class ModelDescription:
    n_input: int = 1
    n_output: int = 1
    input: Tensor = dataclasses.field(default_factory=Tensor)
    output: Tensor = dataclasses.field(default_factory=Tensor)
    first_memory: tuple = (MEMORY_AS_ASKED, 0)  # (mode, value) of a context's first rknn_create_mem
    later_memory: tuple = (MEMORY_AS_ASKED, 0)  # and of every later one
    failure: Failure = dataclasses.field(default_factory=Failure)
    run: Run = dataclasses.field(default_factory=Run)
    payload: bytes = b""


def valid_model(input_size, output_size, stride=0):
    """A description that meets libsegrun's tensor contract for these sizes
    ((width, height) each): int8 NHWC input rows padded to `stride` pixels
    (0: not padded), int8 NHWC output with zero point -128 and scale 1/256
    (a stored byte b means probability (b + 128) / 256). Its run samples the
    green channel with bias -128: probability = green / 256."""
    (iw, ih), (ow, oh) = input_size, output_size
    dims_in = (1, ih, iw, 3) + (0,) * 12
    dims_out = (1, oh, ow, 1) + (0,) * 12
    return ModelDescription(
        input=Tensor(dims=dims_in, name="input", n_elems=ih * iw * 3, size=ih * iw * 3, w_stride=stride,
                     size_with_stride=ih * (stride or iw) * 3),
        output=Tensor(dims=dims_out, name="output", n_elems=oh * ow, size=oh * ow, zp=-128,
                      scale=1.0 / 256.0, w_stride=ow, size_with_stride=oh * ow))


def _tensor_bytes(t):
    if len(t.dims) != 16:
        raise ValueError(f"tensor {t.name!r}: dims must hold 16 entries")
    name = t.name.encode()[:NAME_BYTES].ljust(NAME_BYTES, b"\0")
    return (struct.pack("<18I", t.index, t.n_dims, *t.dims) + name +
            struct.pack("<5I2if4I", t.n_elems, t.size, t.fmt, t.type, t.qnt_type, t.fl, t.zp, t.scale,
                        t.w_stride, t.size_with_stride, t.pass_through, t.h_stride))


def build_model_image(desc):
    """The image's bytes. Any description is written, also one the runtime
    refuses (as tests need); FORMAT.md lists the rules it checks."""
    r, f = desc.run, desc.failure
    payload = bytes(desc.payload)
    head = MAGIC + struct.pack("<4I", VERSION, FIXED_BYTES + len(payload), desc.n_input, desc.n_output)
    body = (_tensor_bytes(desc.input) + _tensor_bytes(desc.output) +
            struct.pack("<IiIi", desc.first_memory[0], desc.first_memory[1],
                        desc.later_memory[0], desc.later_memory[1]) +
            struct.pack("<3Ii", f.point, f.occurrence, f.kind, f.code) +
            struct.pack("<5Ii3IfII", r.mode, r.constant, r.pattern_seed, r.pattern_step,
                        r.sample_channel, r.sample_bias, *r.colour, r.colour_radius,
                        1 if r.scribble_input else 0, r.scribble_byte) +
            struct.pack("<I", len(payload)))
    image = head + body
    assert len(image) == FIXED_BYTES
    return image + payload


def model_image(input_size, output_size, stride=0, colour=None, radius=60.0, constant=None,
                pattern=None):
    """What `nailscope-model` writes: a valid model whose run follows one
    rule, at most one given:
      colour=(R, G, B): probability max(0, 1 - d / radius), d the distance
        of each output cell's mean input colour to (R, G, B) (the default,
        with the sample's nail colour 236, 140, 170 and radius 60);
      constant=Q: every output value Q (-128..127), probability (Q + 128) / 256;
      pattern=(SEED, STEP): output byte i is (SEED + i * STEP) mod 256."""
    if sum(rule is not None for rule in (colour, constant, pattern)) > 1:
        raise ValueError("give at most one rule: colour, constant or pattern")
    desc = valid_model(input_size, output_size, stride)
    if constant is not None:
        if not -128 <= constant <= 127:
            raise ValueError(f"constant {constant} is not in -128..127")
        desc.run.mode, desc.run.constant = RUN_CONSTANT, constant & 0xFF
    elif pattern is not None:
        seed, step = pattern
        if not (0 <= seed <= 255 and 0 <= step <= 255):
            raise ValueError(f"pattern {pattern}: SEED and STEP must each lie in 0..255")
        desc.run.mode, desc.run.pattern_seed, desc.run.pattern_step = RUN_PATTERN, seed, step
    else:
        colour = tuple(colour) if colour is not None else (236, 140, 170)
        if len(colour) != 3 or not all(0 <= c <= 255 for c in colour) or not radius > 0:
            raise ValueError(f"colour {colour}, radius {radius}: expected R, G, B in 0..255 and a radius above 0")
        desc.run.mode, desc.run.colour, desc.run.colour_radius = RUN_COLOUR, colour, float(radius)
    return build_model_image(desc)


def image_sizes(image):
    """((input width, height), (output width, height)) as an image's tensor
    records declare them (dims 1 x H x W x C)."""
    image = bytes(image[:FIXED_BYTES])
    if len(image) < FIXED_BYTES or image[:4] != MAGIC:
        raise ValueError("not a stand-in model image (no RKSI header)")
    sizes = []
    for offset in (20, 172):
        ih, iw = struct.unpack_from("<2I", image, offset + 8 + 4)
        sizes.append((iw, ih))
    return tuple(sizes)


def find_model_tool(tool=None):
    """The nailscope-model program: `tool`, else $NAILPIPE_MODEL_TOOL, else
    the one recorded at build or install time, else the one on PATH."""
    tried = []
    candidates = [("tool=", tool), (TOOL_ENV, os.environ.get(TOOL_ENV))]
    try:
        from . import _location
        recorded = getattr(_location, "MODEL_TOOL", None)
        if recorded:
            here = os.path.dirname(os.path.abspath(_location.__file__))
            candidates.append(("the package's install location", os.path.join(here, recorded)))
    except ImportError:
        pass
    candidates.append(("PATH", shutil.which("nailscope-model")))
    for how, path in candidates:
        if not path:
            continue
        path = os.path.normpath(os.fspath(path))
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
        tried.append(f"  {path} ({how}): not an executable file")
    raise FileNotFoundError("nailscope-model not found" + (":\n" + "\n".join(tried) if tried else
                            " (not given, not recorded, not on PATH)"))


def onnx_model_image(onnx_path, tool=None, extra_args=()):
    """A stand-in image that runs the ONNX network in onnx_path, written by
    `nailscope-model --onnx FILE --out IMAGE` (extra_args go before --out).
    Needs a nailscope-model that knows --onnx; raises RuntimeError with the
    tool's message otherwise."""
    program = find_model_tool(tool)
    onnx_path = os.fspath(onnx_path)
    if not os.path.isfile(onnx_path):
        raise FileNotFoundError(f"{onnx_path}: no such file")
    with tempfile.TemporaryDirectory(prefix="nailpipe-") as folder:
        image_path = os.path.join(folder, "model.bin")
        # An argument list, no shell: file names are passed as they are.
        result = subprocess.run([program, "--onnx", onnx_path, *map(str, extra_args), "--out", image_path],
                                capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"{program} --onnx {onnx_path} failed ({result.returncode}): "
                               f"{result.stderr.strip()}")
        with open(image_path, "rb") as f:
            return f.read()


def tool_has_onnx(tool=None):
    """Whether the nailscope-model found knows --onnx (its --help says so)."""
    try:
        program = find_model_tool(tool)
    except FileNotFoundError:
        return False
    try:
        result = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    except OSError:  # not a program this machine runs
        return False
    return "--onnx" in result.stdout + result.stderr
