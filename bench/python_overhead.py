#!/usr/bin/python3
"""Per-call cost of the Python binding (nailpipe) against a bare ctypes
call of the same C function with the same buffers, both measured in this
run, for a small and a 1080p input of each call.

  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_overhead.py [--quick]

Prints per case the bare call's time, the binding's, their ratio and the
difference (what the binding's checks and conversions cost per call). The
bare call is what a hand-written ctypes caller pays at least; the C work
itself is inside both."""
import argparse
import ctypes
import timeit

import numpy as np

import nailpipe
from nailpipe import _library, standin


def per_call(call, seconds):
    """Best time per call of 5 rounds, each about `seconds` long."""
    number = 1
    while True:
        elapsed = timeit.timeit(call, number=number)
        if elapsed >= seconds / 5 or number >= 1 << 20:
            break
        number *= 4
    number = max(1, int(number * (seconds / 5) / max(elapsed, 1e-9)))
    return min(timeit.repeat(call, number=number, repeat=5)) / number


_addresses = {}


def p(a):
    """The buffer's address, found once per array, as a hand-written caller keeps it."""
    key = id(a)
    if key not in _addresses:
        _addresses[key] = (a, a.ctypes.data)
    return _addresses[key][1]


def cases():
    seg, fit = _library.segrun(), _library.fitpick()
    rng = np.random.default_rng(1)
    for label, (w, h), (ow, oh) in (("small", (64, 48), (32, 24)), ("1080p", (1920, 1080), (320, 320))):
        nv = rng.integers(0, 256, w * h * 3 // 2, dtype=np.uint8)
        rgb = np.empty((oh, ow, 3), np.uint8)
        yield (f"nv12_rgb {label} {w}x{h} to {ow}x{oh}",
               lambda: seg.nail_nv12_rgb(p(nv), nv.size, w, h, w, p(rgb), rgb.size, ow, oh),
               lambda: nailpipe.nv12_rgb(nv, w, h, w, ow, oh, out=rgb))

        values = rng.integers(-128, 128, (h, w)).astype(np.int8)
        mask, conf = np.empty((h, w), np.uint8), np.empty((h, w), np.uint8)
        yield (f"probability_mask {label} {w}x{h}",
               lambda: seg.nail_probability_mask(p(values), values.size, -128, 1 / 256, p(mask), p(conf), mask.size),
               lambda: nailpipe.probability_mask(values, 1 / 256, -128, out=(mask, conf)))

        small_mask = (rng.random((oh // 2, ow // 2)) < 0.9).astype(np.uint8)
        small_conf = rng.integers(0, 256, small_mask.shape, dtype=np.uint8)
        cam, camc = np.empty((h, w), np.uint8), np.empty((h, w), np.uint8)
        mh, mw = small_mask.shape
        yield (f"mask_to_camera {label} {mw}x{mh} to {w}x{h}",
               lambda: seg.nail_mask_to_camera(p(small_mask), p(small_conf), small_mask.size, mw, mh,
                                               p(cam), p(camc), cam.size, w, h),
               lambda: nailpipe.mask_to_camera(small_mask, small_conf, w, h, out=(cam, camc)))

        nailpipe.mask_to_camera(small_mask, small_conf, w, h, out=(cam, camc))
        table = nailpipe.groups_from_points(
            [[(int(x), int(y)) for x, y in zip(rng.integers(8, w - 8, 4), rng.integers(8, h - 8, 4))]
             for _ in range(109)])
        pixels = table._pixels_for(w, h, "nail_select_109")
        state, sel = np.empty(table.point_count, np.uint8), np.empty(14, np.uint8)
        yield (f"select_109 {label} {w}x{h}, {table.point_count} points",
               lambda: fit.nail_select_109(p(cam), p(camc), w, h, p(pixels), table.point_count,
                                           p(table.group_offsets), p(table.group_members),
                                           table.member_count, 4, 128, p(state), p(sel)),
               lambda: nailpipe.select_109(cam, camc, table, 4, 128, out=state))

        ones = np.ones((h, w), np.uint8)
        yield (f"mask_valid {label} {w}x{h}",
               lambda: fit.nail_mask_valid(p(ones), ones.size),
               lambda: nailpipe.mask_valid(ones))

        session = nailpipe.Session(standin.model_image((64, 48), (32, 24)), (64, 48), (32, 24))
        handle = session._handle
        yield (f"Session.frame {label} {w}x{h} (64x48 in, 32x24 out, stand-in)",
               lambda: seg.nail_session_frame(handle, p(nv), nv.size, w, h, w, p(cam), p(camc), cam.size),
               lambda: session.frame(nv, w, h, w, out=(cam, camc)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="short rounds (for a check that it runs)")
    seconds = 0.05 if parser.parse_args().quick else 0.5
    print(f"{'case':<62} {'bare us':>9} {'binding us':>11} {'ratio':>6} {'+us':>6}")
    for name, bare, binding in cases():
        assert bare() == (1 if name.startswith("mask_valid") else 0)
        binding()
        t_bare, t_binding = per_call(bare, seconds), per_call(binding, seconds)
        print(f"{name:<62} {t_bare * 1e6:9.2f} {t_binding * 1e6:11.2f} {t_binding / t_bare:6.2f} "
              f"{(t_binding - t_bare) * 1e6:6.2f}")


if __name__ == "__main__":
    main()
