/* libsegrun: one NV12 camera frame to a camera-size nail mask and confidence
 * map. Plain C interface; every buffer belongs to the caller.
 *
 * Result codes: 0 success; -1 refused before any work (null pointer, size or
 * value out of range); -2 accepted but the work failed. */
#ifndef SEGRUN_H
#define SEGRUN_H

#include <stdint.h>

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
 * nv12_size or capacity is too small (nothing written). */
SEGRUN_API int32_t nail_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size,
                                 uint32_t camera_width, uint32_t camera_height,
                                 uint32_t row_stride, uint8_t* rgb,
                                 uint32_t capacity, uint32_t rgb_width,
                                 uint32_t rgb_height);

/* Dequantises count int8 values, p = (q - zero_point) * scale in single
 * precision, into mask (1 where p >= 0.5, else 0) and confidence
 * ((uint8_t)(p * 255)).
 *   quantised, mask, confidence: not null. count: 1..16777216, at most
 *   capacity (the size of each output). scale: finite, > 0.
 *   zero_point: -128..127.
 * Returns 0; -1 for a bad argument; -2 when any p is not finite or lies
 * outside 0..1. On -1 and -2 nothing is written. */
SEGRUN_API int32_t nail_probability_mask(const int8_t* quantised, uint32_t count,
                                         int32_t zero_point, float scale,
                                         uint8_t* mask, uint8_t* confidence,
                                         uint32_t capacity);

/* Maps a mask_width x mask_height byte mask and confidence map onto a
 * camera_width x camera_height grid by the conservative cover rule: a camera
 * pixel is 1 only when every source cell its footprint overlaps is 1, and then
 * takes the lowest confidence of those cells; otherwise mask 0, confidence 0.
 *   All pointers not null. All four sizes 1..4096.
 *   count: exactly mask_width * mask_height.
 *   capacity: size of each output, at least camera_width * camera_height.
 * Returns 0; -1 for a bad argument; -2 when a source mask byte is neither 0
 * nor 1. On -1 and -2 nothing is written. */
SEGRUN_API int32_t nail_mask_to_camera(const uint8_t* mask,
                                       const uint8_t* confidence, uint32_t count,
                                       uint32_t mask_width, uint32_t mask_height,
                                       uint8_t* camera_mask,
                                       uint8_t* camera_confidence,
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
 * Returns 0; -1 for a bad argument (nothing allocated, runtime not called);
 * -2 when memory runs out, the runtime refuses or the model does not match
 * (everything released, *handle still null). */
SEGRUN_API int32_t nail_session_open(NailSession** handle, const uint8_t* model,
                                     uint32_t model_size, uint32_t input_width,
                                     uint32_t input_height, uint32_t output_width,
                                     uint32_t output_height);

/* Closes the session at *handle: sets *handle to null, then releases the
 * runtime memories, the runtime context and the session's buffers. A null
 * handle or a null *handle does nothing. Never while a frame runs on it. */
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
 * and a new one opened. One thread at a time per session. */
SEGRUN_API int32_t nail_session_frame(NailSession* session, const uint8_t* nv12,
                                      uint32_t nv12_size, uint32_t camera_width,
                                      uint32_t camera_height, uint32_t row_stride,
                                      uint8_t* camera_mask,
                                      uint8_t* camera_confidence,
                                      uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
