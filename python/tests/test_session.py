"""Session: frames against the stateless calls composed, against nailscope
on the sample scene, zero-copy outputs, refusals, closed and failed sessions."""
import json
import os
import subprocess

import numpy as np
import pytest

import nailpipe
from nailpipe import standin
from conftest import nv12_frame, program, same_code

IN, OUT = (64, 48), (32, 24)


def sample_model(stride=0, **changes):
    """The stand-in's default run: output = green - 128, probability green / 256."""
    desc = standin.valid_model(IN, OUT, stride)
    for name, value in changes.items():
        setattr(desc.run, name, value)
    return standin.build_model_image(desc)


def composed_frame(nv, width, height, stride):
    """The frame's stages by the stateless calls, with the stand-in's sample rule."""
    (iw, ih), (ow, oh) = IN, OUT
    rgb = nailpipe.nv12_rgb(nv, width, height, stride, iw, ih)
    rows, cols = np.arange(oh) * ih // oh, np.arange(ow) * iw // ow
    values = np.ascontiguousarray((rgb[rows][:, cols, 1].astype(np.int16) - 128).astype(np.int8))
    mask, confidence = nailpipe.probability_mask(values, 1 / 256, -128)
    return nailpipe.mask_to_camera(mask, confidence, width, height)


@pytest.mark.parametrize("width,height,stride,model_stride", [(64, 48, 64, 0), (640, 360, 704, 80), (20, 10, 20, 64)])
def test_frame_equals_its_stages(width, height, stride, model_stride):
    nv = nv12_frame(width, height, stride, seed=height)
    with nailpipe.Session(sample_model(model_stride), IN, OUT) as session:
        for _ in range(2):  # the second frame starts from the first one's state
            got = session.frame(nv, width, height, stride)
            want = composed_frame(nv, width, height, stride)
            np.testing.assert_array_equal(got[0], want[0])
            np.testing.assert_array_equal(got[1], want[1])
        assert got[0].shape == (height, width) and not session.failed


def test_frame_writes_in_place_and_model_buffer_may_go():
    model = bytearray(sample_model())
    session = nailpipe.Session(model, IN, OUT)
    model[:] = bytes(len(model))  # the session keeps its own copy
    nv = nv12_frame(64, 48, 64)
    out = (np.full((48, 64), 3, np.uint8), np.full((48, 64), 3, np.uint8))
    mask, confidence = session.frame(nv.tobytes(), 64, 48, 64, out=out)
    assert mask is out[0] and confidence is out[1]
    np.testing.assert_array_equal(mask, composed_frame(nv, 64, 48, 64)[0])
    session.close()
    session.close()  # closing twice does nothing
    assert session.closed


def test_sample_scene_selection_matches_nailscope(sample, tmp_path):
    with open(os.path.join(sample, "demo-model.bin"), "rb") as f:
        model = f.read()
    assert standin.image_sizes(model) == ((320, 320), (160, 160))
    with open(os.path.join(sample, "frame.nv12"), "rb") as f:
        frame = f.read()
    table = nailpipe.load_groups(os.path.join(sample, "groups.txt"))
    with nailpipe.Session(model, (320, 320), (160, 160)) as session:
        mask, confidence = session.frame(frame, 1280, 720, 1344)
    assert nailpipe.mask_valid(mask)
    selected, state = nailpipe.select_109(mask, confidence, table, 4, 128)
    with open(os.path.join(sample, "expected.txt")) as f:
        expected = f.readline().split(":")[1].split()
    assert nailpipe.selection_bytes(selected).hex() == "".join(expected)
    nailscope = os.environ["NAILPIPE_TEST_NAILSCOPE"]
    run = subprocess.run(program(nailscope, "--model", os.path.join(sample, "demo-model.bin"), "--frame",
                          os.path.join(sample, "frame.nv12"), "--width", "1280", "--height", "720",
                          "--stride", "1344", "--groups", os.path.join(sample, "groups.txt"), "--json",
                          "--out", str(tmp_path)), capture_output=True, text=True, check=True)
    line = json.loads(run.stdout.splitlines()[0])
    assert line["selection"] == nailpipe.selection_bytes(selected).hex()
    assert line["selected"] == selected
    assert line["points"] == {"fits": int((state == 1).sum()), "does_not_fit": int((state == 2).sum()),
                              "not_judged": int((state == 0).sum())}


MODEL = sample_model()
OPEN_RULES = [
    (lambda: nailpipe.Session(b"", IN, OUT), "model", "model holds 0 bytes"),
    (lambda: nailpipe.Session(bytes((16 << 20) + 1), IN, OUT), "model", "must hold 1..16777216"),
    (lambda: nailpipe.Session(MODEL, (0, 48), OUT), "input_size", "the input width is 0"),
    (lambda: nailpipe.Session(MODEL, (64, 1025), OUT), "input_size", "the input height is 1025"),
    (lambda: nailpipe.Session(MODEL, IN, (1025, 24)), "output_size", "the output width is 1025"),
    (lambda: nailpipe.Session(MODEL, IN, (32, 0)), "output_size", "the output height is 0"),
]


@pytest.mark.parametrize("call,argument,text", OPEN_RULES)
def test_open_rules(call, argument, text):
    error = same_code(call, -1)
    assert error.argument == argument and text in str(error)


@pytest.mark.parametrize("call,argument,text", OPEN_RULES)
def test_open_rules_same_in_c(no_prechecks, call, argument, text):
    same_code(call, -1)


def test_open_failures_and_type_refusals():
    error = same_code(lambda: nailpipe.Session(MODEL, (48, 64), OUT), -2)  # sizes swapped
    assert error.stage == "open" and "input 48x64" in str(error)
    # The stand-in's cause of the refused rknn_init is carried, and only for
    # the open whose rknn_init it refused.
    error = same_code(lambda: nailpipe.Session(b"not a model", IN, OUT), -2)
    assert "the NPU runtime refused it: not a model image of the stand-in runtime" in str(error)
    error = same_code(lambda: nailpipe.Session(MODEL, (48, 64), OUT), -2)
    assert "refused it:" not in str(error) and "input 48x64" in str(error)
    with pytest.raises(TypeError, match="model is None"):
        nailpipe.Session(None, IN, OUT)
    with pytest.raises(TypeError, match="input_size must be a pair"):
        nailpipe.Session(MODEL, 64, OUT)
    with pytest.raises(TypeError, match="output_size height must be an integer"):
        nailpipe.Session(MODEL, IN, (32, "24"))


def test_frame_refusals():
    nv = nv12_frame(64, 48, 64)
    with nailpipe.Session(MODEL, IN, OUT) as session:
        for width, height, text in [(0, 48, "width is 0"), (64, 4097, "height is 4097")]:
            error = same_code(lambda: session.frame(nv, width, height, 64), -1)
            assert text in str(error)
        with pytest.raises(ValueError, match="camera_mask has shape"):
            session.frame(nv, 64, 48, 64, out=(np.empty((48, 63), np.uint8), np.empty((48, 64), np.uint8)))
        with pytest.raises(TypeError, match="out has dtype"):
            session.frame(nv, 64, 48, 64, out=(np.empty((48, 64), np.int8), np.empty((48, 64), np.uint8)))
        with pytest.raises(TypeError, match="nv12 is None"):
            session.frame(None, 64, 48, 64)
        with pytest.raises(TypeError, match="nv12 must be bytes-like"):
            session.frame(list(nv), 64, 48, 64)
        locked = np.empty((48, 64), np.uint8)
        locked.setflags(write=False)
        with pytest.raises(ValueError, match="out is read-only"):
            session.frame(nv, 64, 48, 64, out=(np.empty((48, 64), np.uint8), locked))
        read_only_nv = nv.copy()
        read_only_nv.setflags(write=False)
        assert session.frame(read_only_nv, 64, 48, 64)[0].shape == (48, 64)
        assert not session.failed


@pytest.mark.parametrize("prechecks", [True, False])
def test_closed_session_refuses_and_zeroes(monkeypatch, prechecks):
    monkeypatch.setattr(nailpipe._checks, "binding_checks", lambda: prechecks)
    with nailpipe.Session(MODEL, IN, OUT) as session:
        pass
    out = (np.full((48, 64), 9, np.uint8), np.full((48, 64), 9, np.uint8))
    error = same_code(lambda: session.frame(nv12_frame(64, 48, 64), 64, 48, 64, out=out), -1)
    assert (out[0] == 0).all() and (out[1] == 0).all()
    if prechecks:
        assert error.argument == "session" and "closed" in str(error)


@pytest.mark.parametrize("prechecks", [True, False])
@pytest.mark.parametrize("bad_frame,stage,text", [
    (lambda nv: (nv, 63, 48, 64), "conversion", "width is 63, must be even"),
    (lambda nv: (nv[:-1], 64, 48, 64), "conversion", "nv12 holds 4607 bytes"),
    (lambda nv: (nv, 64, 48, 63), "conversion", "stride is 63"),
])
def test_failed_frame_latches_the_session(monkeypatch, prechecks, bad_frame, stage, text):
    monkeypatch.setattr(nailpipe._checks, "binding_checks", lambda: prechecks)
    nv = nv12_frame(64, 48, 64)
    with nailpipe.Session(MODEL, IN, OUT) as session:
        error = same_code(lambda: session.frame(*bad_frame(nv)), -2)
        assert error.stage == stage and text in str(error) and session.failed
        out = (np.full((48, 64), 9, np.uint8), np.full((48, 64), 9, np.uint8))
        same_code(lambda: session.frame(nv, 64, 48, 64, out=out), -1)  # the latch: C's or ours
        assert (out[0] == 0).all() and (out[1] == 0).all()


def test_model_failures_latch_the_session():
    nv = nv12_frame(64, 48, 64)
    desc = standin.valid_model(IN, OUT)
    desc.failure = standin.Failure(point=standin.FAIL_RUN, occurrence=2, code=-7)
    with nailpipe.Session(standin.build_model_image(desc), IN, OUT) as session:
        session.frame(nv, 64, 48, 64)
        error = same_code(lambda: session.frame(nv, 64, 48, 64), -2)
        assert error.stage == "model" and session.failed
        same_code(lambda: session.frame(nv, 64, 48, 64), -1)
    # an output value that dequantises below 0
    desc = standin.valid_model(IN, OUT)
    desc.output.zp = 0
    desc.run.mode, desc.run.constant = standin.RUN_CONSTANT, 0xFF
    with nailpipe.Session(standin.build_model_image(desc), IN, OUT) as session:
        assert same_code(lambda: session.frame(nv, 64, 48, 64), -2).stage == "model"
