"""A libsegrun session: one model on the NPU runtime, frames through it."""
import ctypes
import threading

import numpy as np

from . import _checks as ck
from . import _limits
from ._library import segrun
from .transforms import MAX_SIDE, _nv12_problem

MAX_MODEL_BYTES = _limits.NAIL_MODEL_MAX_BYTES
MAX_MODEL_SIDE = _limits.NAIL_MODEL_MAX_SIDE


def _size(value, name):
    try:
        width, height = value
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair (width, height)") from None
    return ck.integer(width, f"{name} width"), ck.integer(height, f"{name} height")


def _runtime_refusal():
    """Why the runtime refused this thread's last rknn_init, where our
    stand-in runtime keeps it (rknn_standin_init_refusal, found through
    libsegrun's own dependency on it); "" on the platform's runtime."""
    cause = getattr(segrun(), "rknn_standin_init_refusal", None)
    if cause is None:
        return ""
    cause.restype = ctypes.c_uint32
    cause.argtypes = (ctypes.c_char_p, ctypes.c_uint32)
    text = ctypes.create_string_buffer(cause(None, 0) + 1)
    cause(text, len(text))
    return text.value.decode("utf-8", "backslashreplace")


class Session:
    """Session(model, input_size, output_size): nail_session_open with the
    model image (bytes-like or a uint8 array; the session keeps its own
    copy) and the model's input and output sizes, each (width, height).

    frame() runs one NV12 frame; close() releases the session (also at the
    end of a with block). A frame that fails (-2) fails the session for
    good, as the C library does: .failed is then True and every later frame
    is refused (-1) until a new session is opened. One session serves one
    thread at a time; calls from several threads wait for each other."""

    def __init__(self, model, input_size, output_size):
        function = "nail_session_open"
        self._handle = ctypes.c_void_p()
        self._lock = threading.Lock()
        self._failed = False
        image = ck.byte_buffer(model, "model")
        iw, ih = _size(input_size, "input_size")
        ow, oh = _size(output_size, "output_size")
        if not 1 <= image.size <= MAX_MODEL_BYTES:
            ck.refuse(function, "model", f"model holds {image.size} bytes, must hold 1..{MAX_MODEL_BYTES}")
        for name, side, value in (("input_size", "width", iw), ("input_size", "height", ih),
                                  ("output_size", "width", ow), ("output_size", "height", oh)):
            ck.in_range(function, name, value, 1, MAX_MODEL_SIDE, f"the {name.split('_')[0]} {side}")
        self.input_size = (iw, ih)
        self.output_size = (ow, oh)
        code = segrun().nail_session_open(
            ctypes.byref(self._handle), ck.pointer(image), min(image.size, ck.UINT32_MAX),
            ck.u32(iw, "input width"), ck.u32(ih, "input height"),
            ck.u32(ow, "output width"), ck.u32(oh, "output height"))
        if code == -2:
            cause = _runtime_refusal()
            if cause:
                raise ck.NailError(code, function, f"the model did not open: the NPU runtime refused it: "
                                   f"{cause}", stage="open")
            raise ck.NailError(code, function, f"the model did not open: memory ran out, the NPU runtime "
                               f"refused it, or its tensors break the contract for input {iw}x{ih} and "
                               f"output {ow}x{oh} (nailscope --inspect MODEL names the rule)", stage="open")
        if code != 0:
            raise ck.NailError(code, function, "the arguments were refused")

    @property
    def closed(self):
        return not self._handle.value

    @property
    def failed(self):
        """Whether a frame has failed, which fails the session for good."""
        return self._failed

    def frame(self, nv12, width, height, stride, out=None):
        """One NV12 frame (width x height, rows stride bytes apart) through
        the model: returns (camera_mask, camera_confidence), uint8
        (height, width). out: a pair of such arrays to write into, or None.

        A frame the conversion refuses (odd or too small a size, a stride
        below the width, nv12 too short) fails the session, as does a
        failed model run or an output outside 0..1: check_nv12() checks a
        camera's frames without a session."""
        function = "nail_session_frame"
        nv = ck.byte_buffer(nv12, "nv12")
        width, height, stride = (ck.integer(v, n) for v, n in ((width, "width"), (height, "height"),
                                                               (stride, "stride")))
        if out is not None:
            for part in out if isinstance(out, (tuple, list)) else ():
                ck.array(part, "out", np.uint8, writeable=True)
        ck.in_range(function, "width", width, 1, MAX_SIDE)
        ck.in_range(function, "height", height, 1, MAX_SIDE)
        mask, confidence = ck.output_pair(out, ("camera_mask", "camera_confidence"), (height, width),
                                          (("nv12", nv),))
        with self._lock:
            if ck.binding_checks() and (self.closed or self._failed):
                # As the C call does for these: buffers zeroed, then refused.
                mask.fill(0)
                confidence.fill(0)
                raise ck.NailError(-1, function, "the session is closed" if self.closed else
                                   "the session has failed (an earlier frame failed); close it and "
                                   "open a new one", argument="session")
            problem = _nv12_problem(nv, width, height, stride)
            code = segrun().nail_session_frame(
                self._handle, ck.pointer(nv), min(nv.size, ck.UINT32_MAX), ck.u32(width, "width"),
                ck.u32(height, "height"), ck.u32(stride, "stride"), ck.pointer(mask),
                ck.pointer(confidence), ck.u32(mask.size, "camera_mask.size"))
            if code == -2:
                self._failed = True
                if problem is not None:
                    stage, why = "conversion", f"the conversion refused the frame: {problem.args[0]}"
                else:
                    stage, why = "model", ("the model run failed, or its output held a value that "
                                           "dequantises outside 0..1")
                raise ck.NailError(code, function, why + "; the session has failed: close it and open a "
                                   "new one", stage=stage)
            if code != 0:
                raise ck.NailError(code, function, "the frame was refused")
        return mask, confidence

    def close(self):
        """Releases the session; closing a closed session does nothing."""
        with self._lock:
            if self._handle.value:
                segrun().nail_session_close(ctypes.byref(self._handle))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value:
            self.close()

    def __repr__(self):
        state = "closed" if self.closed else "failed" if self._failed else "open"
        return f"<nailpipe.Session {state}, input {self.input_size}, output {self.output_size}>"
