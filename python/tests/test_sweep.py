"""nailpipe.Sweep: the table of nailscope --truth --sweep for the same frames,
text for text, and every cell against select_109 at that setting."""
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import nailpipe
from conftest import program


def write_grey_png(path, pixels):
    """A minimal 8-bit greyscale PNG (no filter), enough for truth masks."""
    height, width = pixels.shape
    raw = b"".join(b"\0" + pixels[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def test_table_equals_nailscopes_sweep(sample, tmp_path):
    if not os.path.exists(os.path.join(sample, "truth.png")):
        pytest.skip("this build's nailscope reads no PNG truth masks (built without libpng)")
    with open(os.path.join(sample, "demo-model.bin"), "rb") as f:
        model = f.read()
    with open(os.path.join(sample, "frame.nv12"), "rb") as f:
        frame = f.read()
    table = nailpipe.load_groups(os.path.join(sample, "groups.txt"))
    with nailpipe.Session(model, (320, 320), (160, 160)) as session:
        mask, confidence = session.frame(frame, 1280, 720, 1344)
    # Two frames, the second's truth without a band across the hand, so that
    # some settings select groups the truth does not admit.
    truths = [mask * 255, mask * 255]
    truths[1][:, 520:760] = 0
    frames, masks = tmp_path / "frames", tmp_path / "truth"
    frames.mkdir()
    masks.mkdir()
    for name, truth in zip("ab", truths):
        os.symlink(os.path.join(sample, "frame.nv12"), frames / f"{name}.nv12")
        write_grey_png(masks / f"{name}.png", truth)
    run = subprocess.run(program(os.environ["NAILPIPE_TEST_NAILSCOPE"], "--model",
                                 os.path.join(sample, "demo-model.bin"), "--frame", frames, "--width", "1280",
                                 "--height", "720", "--stride", "1344", "--groups",
                                 os.path.join(sample, "groups.txt"), "--truth", masks, "--sweep", "--margin",
                                 "5", "--threshold", "100", "--json", "--out", tmp_path / "out"),
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr

    sweep = nailpipe.Sweep(table, 1280, 720, margin=5, threshold=100)
    for truth in truths:
        sweep.add(mask, confidence, truth)
    assert sweep.frames == 2
    assert sweep.csv() == (tmp_path / "out" / "sweep.csv").read_text()
    assert sweep.json_lines() == (tmp_path / "out" / "sweep.jsonl").read_text()
    cells = sweep.cells
    assert cells[..., 2].max() > 0 and cells[..., 2].min() == 0  # unsafe at some settings only
    assert sweep.cell(5, 100) == dict(zip(nailpipe.sweep.COLUMNS, cells[4, 99].tolist()))


def test_every_cell_equals_select_109():
    rng = np.random.default_rng(7)
    height, width = 30, 40
    # Points on and next to the borders, repeated within and across groups.
    points = [(int(x), int(y)) for x, y in zip(rng.integers(0, width, 60), rng.integers(0, height, 60))]
    points += [(0, 0), (width - 1, height - 1), (8, 8), (width - 9, height - 9), (1, 15), (20, 1)]
    groups = [[points[(g * 7 + k) % len(points)] for k in range(1 + g % 3)] + [points[g % 6 - 6]]
              for g in range(109)]
    table = nailpipe.groups_from_points(groups)
    frames = []
    for _ in range(3):
        mask = (rng.random((height, width)) < 0.995).astype(np.uint8)
        mask[rng.random((height, width)) < 0.002] = 2  # not a nail pixel either
        confidence = rng.integers(0, 256, (height, width), dtype=np.uint8)
        truth = rng.random((height, width)) < 0.996
        frames.append((mask, confidence, truth))
    sweep = nailpipe.Sweep(table, width, height, margin=2, threshold=30)
    for frame in frames:
        sweep.add(*frame)
    cells = sweep.cells
    full = np.full((height, width), 255, np.uint8)
    seen = set()
    for margin in range(1, 9):
        for threshold in range(1, 256, 3):
            total = np.zeros(4, np.uint64)
            for mask, confidence, truth in frames:
                selected = set(nailpipe.select_109(mask, confidence, table, margin, threshold)[0])
                admissible = set(nailpipe.select_109(truth.astype(np.uint8), full, table, margin, 255)[0])
                total += np.array([len(selected), len(admissible), len(selected - admissible),
                                   len(admissible - selected)], np.uint64)
            np.testing.assert_array_equal(cells[margin - 1, threshold - 1], total, f"{margin},{threshold}")
            seen.add(tuple(total.tolist()))
    assert len(seen) > 20, len(seen)  # the settings change the outcome


def test_refusals():
    table = nailpipe.groups_from_points([[(5, 5)]] * 109)
    good = np.zeros((10, 12), np.uint8)
    sweep = nailpipe.Sweep(table, 12, 10)
    cases = [
        (lambda: nailpipe.Sweep([], 12, 10), TypeError, "must be a GroupTable"),
        (lambda: nailpipe.Sweep(table, 0, 10), nailpipe.NailError, "width is 0"),
        (lambda: nailpipe.Sweep(table, 12, 4097), nailpipe.NailError, "height is 4097"),
        (lambda: nailpipe.Sweep(table, 12, 10, margin=9), nailpipe.NailError, "margin is 9"),
        (lambda: nailpipe.Sweep(table, 12, 10, threshold=0), nailpipe.NailError, "threshold is 0"),
        (lambda: nailpipe.Sweep(table, 4, 4), nailpipe.NailError, "lies outside the 4x4 mask"),
        (lambda: sweep.add(good.astype(np.int8), good, good), TypeError, "mask has dtype int8"),
        (lambda: sweep.add(good, np.zeros((10, 11), np.uint8), good), ValueError, r"confidence has shape \(10, 11\)"),
        (lambda: sweep.add(good, good, good[:9]), ValueError, r"truth has shape \(9, 12\)"),
        (lambda: sweep.add(good, good, good.astype(np.float32)), TypeError, "truth has dtype float32"),
        (lambda: sweep.add(good, good, [[0]]), TypeError, "truth must be a numpy.ndarray"),
        (lambda: sweep.cell(0, 1), nailpipe.NailError, "margin is 0"),
    ]
    for call, error, text in cases:
        with pytest.raises(error, match=text):
            call()
    assert sweep.frames == 0


def test_saved_output_is_the_frames_tensor(sample, tmp_path):
    """nailscope --save-output: the .npy holds the int8 output tensor in the
    model's NHWC shape, and the line beside it the quantisation with which
    the board's own stages turn it into the frame's camera mask."""
    frames = tmp_path / "frames"
    frames.mkdir()
    os.symlink(os.path.join(sample, "frame.nv12"), frames / "hand.nv12")
    saved = tmp_path / "tensors"
    run = subprocess.run(program(os.environ["NAILPIPE_TEST_NAILSCOPE"], "--model",
                                 os.path.join(sample, "demo-model.bin"), "--frame", frames, "--width", "1280",
                                 "--height", "720", "--stride", "1344", "--groups",
                                 os.path.join(sample, "groups.txt"), "--save-output", saved, "--out",
                                 tmp_path / "out"), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    tensor = np.load(saved / "hand.npy")
    assert tensor.dtype == np.int8 and tensor.shape == (1, 160, 160, 1)
    words = (saved / "hand.txt").read_text().split()
    assert words[0::2] == ["scale", "zero_point", "layout", "shape"] and words[5::2] == ["NHWC", "1x160x160x1"]
    scale, zero_point = float(words[1]), int(words[3])
    assert -128 <= zero_point <= 127 and scale > 0
    mask, confidence = nailpipe.probability_mask(np.ascontiguousarray(tensor.reshape(160, 160)), scale,
                                                 zero_point)
    camera = nailpipe.mask_to_camera(mask, confidence, 1280, 720)
    with open(os.path.join(sample, "demo-model.bin"), "rb") as f:
        model = f.read()
    with open(os.path.join(sample, "frame.nv12"), "rb") as f:
        frame = f.read()
    with nailpipe.Session(model, (320, 320), (160, 160)) as session:
        expected = session.frame(frame, 1280, 720, 1344)
    np.testing.assert_array_equal(camera[0], expected[0])
    np.testing.assert_array_equal(camera[1], expected[1])
    assert len(np.unique(tensor)) > 10  # a real output, not a constant
