/* libsegrun: one NV12 camera frame to a camera-size nail mask and confidence
 * map, through the vendor's NPU runtime (librknnmrt.so). Plain C interface;
 * every buffer belongs to the caller, and nothing is allocated after
 * nail_session_open.
 *
 * Result codes: 0 success; -1 refused before any work (null pointer, size or
 * value out of range; for nail_session_frame also a null or failed session);
 * -2 the arguments were accepted but the work failed.
 *
 * A failed frame fails its session for good. nail_session_frame itself
 * checks only its two output buffers and the camera size (1..4096); the NV12
 * frame (nv12 not null, even width and height of at least 2, row_stride,
 * nv12_size) is checked by the conversion inside the frame. A frame that
 * nail_nv12_rgb would refuse (an odd width, an NV12 buffer one byte short)
 * therefore makes nail_session_frame return -2, and from then on every frame
 * on that session gets -1. So a host:
 *   - checks its frame geometry once, before the first frame, as
 *     nail_nv12_rgb states it: width and height even, 2..4096; row_stride
 *     width..16384; nv12_size at least row_stride * height * 3 / 2;
 *   - after a -2, closes the session and opens a new one (nothing is retried
 *     inside; the output buffers hold zeros).
 *
 * The call pattern:
 *   NailSession* s = NULL;
 *   if (nail_session_open(&s, model, model_size, in_w, in_h, out_w, out_h) != 0)
 *     give up: -1 a bad argument, -2 the model did not load;
 *   for each camera frame:
 *     r = nail_session_frame(s, nv12, nv12_size, w, h, stride, mask, conf, w * h);
 *     r == 0: hand mask and conf to nail_select_109 (libfitpick);
 *     r == -2: nail_session_close(&s), then nail_session_open again;
 *   nail_session_close(&s);
 * The mask of a successful frame holds only 0 and 1; it needs no
 * nail_mask_valid check (that is for masks from elsewhere).
 *
 * Threads: no call takes a lock, keeps global state or starts a thread, and
 * each returns only when its work is done. The three transforms may run on
 * any thread at any time, concurrently on distinct output buffers. Sessions
 * share nothing inside this library. One session serves one thread at a
 * time: frames on it must not overlap, and it must not be closed while a
 * frame runs on it. */
#ifndef SEGRUN_H
#define SEGRUN_H

#include <stdint.h>

/* Version of this library and header (also in its pkg-config file and CMake
 * package). SEGRUN_VERSION is MAJOR * 10000 + MINOR * 100 + PATCH, for #if. */
#define SEGRUN_VERSION_MAJOR 1
#define SEGRUN_VERSION_MINOR 0
#define SEGRUN_VERSION_PATCH 0
#define SEGRUN_VERSION 10000
#define SEGRUN_VERSION_STRING "1.0.0"

/* The limits the calls below accept, for a host's own checks and buffers.
 * NAIL_GRID_MAX_SIDE and NAIL_GRID_MAX_PIXELS are also in fitpick.h, with the
 * same values: the camera grid is the one nail_select_109 takes. */
#define NAIL_GRID_MAX_SIDE 4096            /* camera, RGB and mask sides: 1..4096 */
#define NAIL_GRID_MAX_PIXELS 16777216      /* 4096 * 4096 */
#define NAIL_NV12_MAX_ROW_STRIDE 16384     /* bytes per NV12 row */
#define NAIL_MODEL_MAX_SIDE 1024           /* model input and output sides: 1..1024 */
#define NAIL_MODEL_MAX_BYTES 16777216      /* model image: 1..16 MiB */
#define NAIL_MODEL_MAX_INPUT_STRIDE 4096   /* input tensor w_stride, pixels */
#define NAIL_MODEL_MAX_INPUT_BYTES 8388608 /* input tensor size_with_stride: 8 MiB */

#if defined(__GNUC__)
#define SEGRUN_API __attribute__((visibility("default")))
#else
#define SEGRUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Converts an NV12 frame to packed R,G,B of any size by nearest-neighbour
 * sampling at target pixel centres and the BT.601 limited-range formula.
 *   nv12, rgb: not null. camera_width, camera_height: even, 2..4096.
 *   row_stride: camera_width..16384, the same in both planes.
 *   nv12_size: bytes at nv12, at least row_stride * camera_height * 3 / 2.
 *   rgb_width, rgb_height: 1..4096; capacity: bytes at rgb, at least
 *   rgb_width * rgb_height * 3. Exactly that many bytes are written.
 * Returns 0; -1 for a bad argument (nothing read or written); -2 when
 * nv12_size or capacity is too small (nothing written).
 * Threads: any, concurrently on distinct rgb buffers.
 * Stack: at most 11264 bytes, 8 KiB of them the column table. */
SEGRUN_API int32_t nail_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                                 uint32_t camera_height, uint32_t row_stride, uint8_t* rgb,
                                 uint32_t capacity, uint32_t rgb_width, uint32_t rgb_height);

/* Dequantises count int8 values, p = (q - zero_point) * scale in single
 * precision, into mask (1 where p >= 0.5, else 0) and confidence
 * ((uint8_t)(p * 255)).
 *   quantised, mask, confidence: not null. count: 1..16777216, at most
 *   capacity (the size of each output). scale: finite, > 0.
 *   zero_point: -128..127.
 * Returns 0; -1 for a bad argument; -2 when any p is not finite or lies
 * outside 0..1. On -1 and -2 nothing is written.
 * Threads: any, concurrently on distinct output buffers.
 * Stack: at most 512 bytes. */
SEGRUN_API int32_t nail_probability_mask(const int8_t* quantised, uint32_t count,
                                         int32_t zero_point, float scale, uint8_t* mask,
                                         uint8_t* confidence, uint32_t capacity);

/* Maps a mask_width x mask_height byte mask and confidence map onto a
 * camera_width x camera_height grid by the conservative cover rule: a camera
 * pixel is 1 only when every source cell its footprint overlaps is 1, and then
 * takes the lowest confidence of those cells; otherwise mask 0, confidence 0.
 *   All pointers not null. All four sizes 1..4096.
 *   count: exactly mask_width * mask_height.
 *   capacity: size of each output, at least camera_width * camera_height.
 * Returns 0; -1 for a bad argument; -2 when a source mask byte is neither 0
 * nor 1. On -1 and -2 nothing is written.
 * Threads: any, concurrently on distinct output buffers.
 * Stack: at most 10240 bytes, 8 KiB of them a scratch row of each map. */
SEGRUN_API int32_t nail_mask_to_camera(const uint8_t* mask, const uint8_t* confidence,
                                       uint32_t count, uint32_t mask_width, uint32_t mask_height,
                                       uint8_t* camera_mask, uint8_t* camera_confidence,
                                       uint32_t capacity, uint32_t camera_width,
                                       uint32_t camera_height);

/* The session record behind a handle; its fields are private to the library. */
typedef struct NailSession NailSession;

/* Opens a session: copies the model image, hands the copy to the NPU runtime,
 * checks the model's one input and one output tensor against the sizes given,
 * binds runtime memory for both and allocates everything a frame needs.
 *   handle: not null, and *handle null on entry; receives the session on
 *   success only. model: not null; read during the call only, so the caller
 *   may free it once this returns. model_size: 1..16777216 bytes.
 *   input_width, input_height, output_width, output_height: 1..1024.
 * The model must have exactly one input and one output tensor, which the
 * runtime reports (native input, native NHWC output) as:
 *   input: NHWC 1 x input_height x input_width x 3, int8 or uint8 (bound as
 *   uint8 R, G, B), rows padded to at most 4096 pixels, no padding in height,
 *   8 MiB at most with the padding;
 *   output: NHWC 1 x output_height x output_width x 1, int8, affine
 *   asymmetric quantisation with a finite scale > 0 and a zero point
 *   -128..127, no padding.
 * The whole contract, field by field: model-contract.md in the installed
 * documentation, share/doc/nail_libraries/ (docs/ in the source).
 * Returns 0; -1 for a bad argument (nothing allocated, runtime not called);
 * -2 when memory runs out, the runtime refuses or the model does not match
 * (everything released, *handle still null).
 * Threads: distinct handles may be opened on different threads.
 * Stack: at most 256 bytes, plus what the C library and the runtime use. */
SEGRUN_API int32_t nail_session_open(NailSession** handle, const uint8_t* model,
                                     uint32_t model_size, uint32_t input_width,
                                     uint32_t input_height, uint32_t output_width,
                                     uint32_t output_height);

/* Closes the session at *handle: sets *handle to null, then releases the
 * runtime memories, the runtime context and the session's buffers. A null
 * handle or a null *handle does nothing.
 * Threads: never while a frame runs on the same session.
 * Stack: at most 128 bytes, plus what the C library and the runtime use. */
SEGRUN_API void nail_session_close(NailSession** handle);

/* Runs one camera frame: NV12 to RGB at the model's input size, the model,
 * then mask and confidence mapped onto the camera grid.
 *   camera_mask, camera_confidence: not null, capacity bytes each, at least
 *   camera_width * camera_height; exactly that many bytes are written.
 *   camera_width, camera_height: 1..4096 here; the conversion accepts only
 *   even sizes of at least 2, and checks nv12, nv12_size and row_stride as
 *   nail_nv12_rgb does.
 * Once the buffer arguments pass, the first camera_width * camera_height bytes
 * of both buffers are zeroed before anything else happens.
 * Returns 0; -1 for bad buffers or camera size (nothing written), or for a
 * null or failed session (buffers zeroed); -2 when any stage fails, which
 * fails the session for good: every later frame gets -1 until it is closed
 * and a new one opened. A frame the conversion refuses (see nail_nv12_rgb)
 * is such a failure: check the frame geometry before the first frame.
 * Threads: one at a time per session, never during its close; frames on
 * distinct sessions may run concurrently.
 * Stack: at most 11264 bytes, plus what the C library and rknn_run use. */
SEGRUN_API int32_t nail_session_frame(NailSession* session, const uint8_t* nv12, uint32_t nv12_size,
                                      uint32_t camera_width, uint32_t camera_height,
                                      uint32_t row_stride, uint8_t* camera_mask,
                                      uint8_t* camera_confidence, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
