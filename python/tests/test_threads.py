"""The stateless calls release the GIL (ctypes does) and run from several
threads at once on distinct outputs with the results of one thread; so do
distinct sessions."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import nailpipe
from nailpipe import standin
from conftest import nv12_frame

THREADS = 4


def work(seed):
    nv = nv12_frame(1920, 1080, 1920, seed)
    rgb = nailpipe.nv12_rgb(nv, 1920, 1080, 1920, 320, 320)
    values = np.ascontiguousarray(rgb[::2, ::2, 1].astype(np.int16) - 128).astype(np.int8)
    mask, confidence = nailpipe.probability_mask(values, 1 / 256, -128)
    camera = nailpipe.mask_to_camera(mask, confidence, 1920, 1080)
    table = nailpipe.groups_from_points([[(100 + 15 * g, 500), (100 + 15 * g, 520)] for g in range(109)])
    selected, state = nailpipe.select_109(*camera, table, 2, 100)
    valid = nailpipe.mask_valid(camera[0])
    return rgb, mask, confidence, camera[0], camera[1], selected, state, valid


def same(a, b):
    for x, y in zip(a, b):
        if isinstance(x, np.ndarray):
            np.testing.assert_array_equal(x, y)
        else:
            assert x == y


def test_stateless_calls_from_several_threads():
    seeds = list(range(THREADS * 3))
    serial = [work(seed) for seed in seeds]
    with ThreadPoolExecutor(THREADS) as pool:
        parallel = list(pool.map(work, seeds))
    for a, b in zip(serial, parallel):
        same(a, b)


def session_frames(seed):
    model = standin.model_image((320, 320), (160, 160), colour=(120, 130, 140), radius=90)
    nv = nv12_frame(640, 480, 640, seed)
    with nailpipe.Session(model, (320, 320), (160, 160)) as session:
        return [session.frame(nv, 640, 480, 640) for _ in range(3)]


def test_distinct_sessions_on_several_threads():
    serial = [session_frames(seed) for seed in range(THREADS)]
    with ThreadPoolExecutor(THREADS) as pool:
        parallel = list(pool.map(session_frames, range(THREADS)))
    for a, b in zip(serial, parallel):
        for x, y in zip(a, b):
            same(x, y)


def test_one_session_shared_by_threads_serialises():
    model = standin.model_image((64, 48), (32, 24), colour=(120, 130, 140), radius=90)
    frames = [nv12_frame(64, 48, 64, seed) for seed in range(8)]
    with nailpipe.Session(model, (64, 48), (32, 24)) as session:
        serial = [session.frame(nv, 64, 48, 64) for nv in frames]
        with ThreadPoolExecutor(THREADS) as pool:
            parallel = list(pool.map(lambda nv: session.frame(nv, 64, 48, 64), frames))
    for a, b in zip(serial, parallel):
        same(a, b)
