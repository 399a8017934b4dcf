// The NPU session: open binds one model to the runtime and allocates all that
// a frame needs, a frame runs camera pixels through the transforms and the
// model in place, close releases everything. Every check of the model is done
// once at open, so a frame relies on the session's invariants unchecked.
#include <stdlib.h>
#include <string.h>

#include "float_bits.h"
#include "rknn_api.h"
#include "segrun.h"

struct NailSession {
  rknn_context context;
  rknn_tensor_mem* input_mem;
  rknn_tensor_mem* output_mem;
  rknn_tensor_attr input_attr;
  rknn_tensor_attr output_attr;
  uint32_t input_width;
  uint32_t input_height;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t input_stride;  // pixels per row of the input memory
  uint8_t* rgb;
  uint8_t* mask;
  uint8_t* confidence;
  uint8_t* model_copy;  // the runtime may read it until the context is gone
  uint32_t failed;      // set by the first failed frame, never cleared
};

namespace {

bool model_side_valid(uint32_t side) { return side >= 1 && side <= NAIL_MODEL_MAX_SIDE; }
bool camera_side_valid(uint32_t side) { return side >= 1 && side <= NAIL_GRID_MAX_SIDE; }

// The attribute record's enumerations are read as the 32-bit numbers the
// runtime stored: a runtime may report any value, and the contract has to be
// able to refuse it.
static_assert(sizeof(rknn_tensor_format) == 4 && sizeof(rknn_tensor_type) == 4 &&
                  sizeof(rknn_tensor_qnt_type) == 4,
              "rknn_tensor_attr's enumerations are 32-bit");
template <class Enum>
uint32_t enum_value(const Enum& field) {
  uint32_t value;
  memcpy(&value, &field, sizeof value);
  return value;
}

// --------------------------------------------------------------------- close

// Tensor memories before the context, the model copy after it.
void release_session(NailSession* session) {
  if (session->input_mem != nullptr) rknn_destroy_mem(session->context, session->input_mem);
  if (session->output_mem != nullptr) rknn_destroy_mem(session->context, session->output_mem);
  if (session->context != 0) rknn_destroy(session->context);
  free(session->rgb);
  free(session->mask);
  free(session->confidence);
  free(session->model_copy);
  free(session);
}

// ---------------------------------------------------------------------- open

bool open_arguments_valid(NailSession* const* handle, const uint8_t* model, uint32_t model_size,
                          uint32_t input_width, uint32_t input_height, uint32_t output_width,
                          uint32_t output_height) {
  if (handle == nullptr || *handle != nullptr) return false;
  if (model == nullptr || model_size == 0 || model_size > NAIL_MODEL_MAX_BYTES) return false;
  if (!model_side_valid(input_width)) return false;
  if (!model_side_valid(input_height) || !model_side_valid(output_width)) return false;
  return model_side_valid(output_height);
}

// The runtime gets the session's own copy, so the host may free its buffer.
bool init_runtime(NailSession* session, const uint8_t* model, uint32_t model_size) {
  session->model_copy = static_cast<uint8_t*>(malloc(model_size));
  if (session->model_copy == nullptr) return false;
  memcpy(session->model_copy, model, model_size);
  if (rknn_init(&session->context, session->model_copy, model_size, 0, nullptr) != 0) return false;
  return session->context != 0;
}

bool query_tensors(NailSession* session) {
  rknn_input_output_num counts;
  memset(&counts, 0, sizeof counts);
  if (rknn_query(session->context, RKNN_QUERY_IN_OUT_NUM, &counts, sizeof counts) != 0)
    return false;
  if (counts.n_input != 1 || counts.n_output != 1) return false;
  // Both records are still zero from the session's allocation: index 0.
  if (rknn_query(session->context, RKNN_QUERY_NATIVE_INPUT_ATTR, &session->input_attr,
                 sizeof(rknn_tensor_attr)) != 0)
    return false;
  return rknn_query(session->context, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &session->output_attr,
                    sizeof(rknn_tensor_attr)) == 0;
}

// n_dims, dims, fmt, n_elems of a one-image NHWC tensor, in that order.
bool nhwc_shape_holds(const rknn_tensor_attr& attr, uint32_t height, uint32_t width,
                      uint32_t channels) {
  if (attr.n_dims != 4) return false;
  if (attr.dims[0] != 1 || attr.dims[1] != height) return false;
  if (attr.dims[2] != width || attr.dims[3] != channels) return false;
  if (enum_value(attr.fmt) != RKNN_TENSOR_NHWC) return false;
  return attr.n_elems == height * width * channels;
}

bool output_quantisation_holds(const rknn_tensor_attr& attr) {
  if (enum_value(attr.type) != RKNN_TENSOR_INT8) return false;
  if (enum_value(attr.qnt_type) != RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC) return false;
  if (!nailfloat::is_finite(attr.scale) || !(attr.scale > 0.0f)) return false;
  return attr.zp >= -128 && attr.zp <= 127;
}

// The tensor contract, row by row; also sets input_stride.
bool contract_holds(NailSession* session) {
  const rknn_tensor_attr& in = session->input_attr;
  const rknn_tensor_attr& out = session->output_attr;
  if (!nhwc_shape_holds(in, session->input_height, session->input_width, 3)) return false;
  if (!nhwc_shape_holds(out, session->output_height, session->output_width, 1)) return false;
  const uint32_t input_type = enum_value(in.type);
  if (input_type != RKNN_TENSOR_INT8 && input_type != RKNN_TENSOR_UINT8) return false;
  if (!output_quantisation_holds(out)) return false;

  if (in.w_stride == 0) {
    session->input_stride = session->input_width;
  } else {
    if (in.w_stride < session->input_width || in.w_stride > NAIL_MODEL_MAX_INPUT_STRIDE)
      return false;
    session->input_stride = in.w_stride;
  }
  if (in.h_stride != 0) return false;
  if (out.w_stride != 0 && out.w_stride != session->output_width) return false;
  if (out.h_stride != 0) return false;
  if (out.size_with_stride != session->output_width * session->output_height) return false;
  const uint32_t input_bytes = session->input_height * session->input_stride * 3;
  return in.size_with_stride <= NAIL_MODEL_MAX_INPUT_BYTES && in.size_with_stride >= input_bytes;
}

// The frame writes plain unsigned pixels into the input memory, whatever the
// model's own input type: the runtime converts them on the way in.
void prepare_input_binding(NailSession* session) {
  session->input_attr.pass_through = 0;
  session->input_attr.type = RKNN_TENSOR_UINT8;
}

bool memory_usable(const rknn_tensor_mem* mem, uint32_t size) {
  return mem != nullptr && mem->virt_addr != nullptr && mem->size >= size;
}

// Both memories are created, and kept for release, before either is judged.
bool bind_tensor_memory(NailSession* session) {
  const uint32_t input_size = session->input_attr.size_with_stride;
  const uint32_t output_size = session->output_attr.size_with_stride;
  session->input_mem = rknn_create_mem(session->context, input_size);
  session->output_mem = rknn_create_mem(session->context, output_size);
  if (!memory_usable(session->input_mem, input_size)) return false;
  if (!memory_usable(session->output_mem, output_size)) return false;
  if (rknn_set_io_mem(session->context, session->input_mem, &session->input_attr) != 0)
    return false;
  return rknn_set_io_mem(session->context, session->output_mem, &session->output_attr) == 0;
}

bool allocate_work_buffers(NailSession* session) {
  const uint32_t output_cells = session->output_width * session->output_height;
  session->rgb = static_cast<uint8_t*>(malloc(session->input_height * session->input_width * 3));
  session->mask = static_cast<uint8_t*>(malloc(output_cells));
  session->confidence = static_cast<uint8_t*>(malloc(output_cells));
  return session->rgb != nullptr && session->mask != nullptr && session->confidence != nullptr;
}

bool build_session(NailSession* session, const uint8_t* model, uint32_t model_size) {
  if (!init_runtime(session, model, model_size)) return false;
  if (!query_tensors(session)) return false;
  if (!contract_holds(session)) return false;
  prepare_input_binding(session);
  if (!bind_tensor_memory(session)) return false;
  return allocate_work_buffers(session);
}

int32_t open_session(NailSession** handle, const uint8_t* model, uint32_t model_size,
                     uint32_t input_width, uint32_t input_height, uint32_t output_width,
                     uint32_t output_height) {
  if (!open_arguments_valid(handle, model, model_size, input_width, input_height, output_width,
                            output_height))
    return -1;
  NailSession* session = static_cast<NailSession*>(calloc(1, sizeof(NailSession)));
  if (session == nullptr) return -2;
  session->input_width = input_width;
  session->input_height = input_height;
  session->output_width = output_width;
  session->output_height = output_height;
  if (!build_session(session, model, model_size)) {
    release_session(session);  // through the local pointer: *handle stays null
    return -2;
  }
  *handle = session;
  return 0;
}

// --------------------------------------------------------------------- frame

bool frame_arguments_valid(uint32_t camera_width, uint32_t camera_height,
                           const uint8_t* camera_mask, const uint8_t* camera_confidence,
                           uint32_t capacity) {
  if (camera_mask == nullptr || camera_confidence == nullptr) return false;
  if (!camera_side_valid(camera_width) || !camera_side_valid(camera_height)) return false;
  return camera_width * camera_height <= capacity;
}

// Rows of rgb at the runtime's stride, and 0 in every other byte of the
// memory (the tail of each row and everything after the last row), whatever
// the previous run left there. Each byte is written once; the memory holds at
// least input_height rows of the stride.
void fill_input_memory(const NailSession* session) {
  uint8_t* memory = static_cast<uint8_t*>(session->input_mem->virt_addr);
  const uint32_t row_bytes = session->input_width * 3;
  const uint32_t memory_row_bytes = session->input_stride * 3;
  const uint32_t tail_bytes = memory_row_bytes - row_bytes;
  for (uint32_t r = 0; r < session->input_height; ++r) {
    uint8_t* row = memory + r * memory_row_bytes;
    memcpy(row, session->rgb + r * row_bytes, row_bytes);
    if (tail_bytes != 0) memset(row + row_bytes, 0, tail_bytes);
  }
  const uint32_t rows_bytes = session->input_height * memory_row_bytes;
  memset(memory + rows_bytes, 0, session->input_mem->size - rows_bytes);
}

bool process_frame(NailSession* session, const uint8_t* nv12, uint32_t nv12_size,
                   uint32_t camera_width, uint32_t camera_height, uint32_t row_stride,
                   uint8_t* camera_mask, uint8_t* camera_confidence, uint32_t capacity) {
  const uint32_t rgb_bytes = session->input_height * session->input_width * 3;
  if (nail_nv12_rgb(nv12, nv12_size, camera_width, camera_height, row_stride, session->rgb,
                    rgb_bytes, session->input_width, session->input_height) != 0)
    return false;
  fill_input_memory(session);
  if (rknn_run(session->context, nullptr) != 0) return false;
  const uint32_t cells = session->output_width * session->output_height;
  const int8_t* output = static_cast<const int8_t*>(session->output_mem->virt_addr);
  if (nail_probability_mask(output, cells, session->output_attr.zp, session->output_attr.scale,
                            session->mask, session->confidence, cells) != 0)
    return false;
  return nail_mask_to_camera(session->mask, session->confidence, cells, session->output_width,
                             session->output_height, camera_mask, camera_confidence, capacity,
                             camera_width, camera_height) == 0;
}

int32_t run_frame(NailSession* session, const uint8_t* nv12, uint32_t nv12_size,
                  uint32_t camera_width, uint32_t camera_height, uint32_t row_stride,
                  uint8_t* camera_mask, uint8_t* camera_confidence, uint32_t capacity) {
  if (!frame_arguments_valid(camera_width, camera_height, camera_mask, camera_confidence, capacity))
    return -1;
  // Zeroed before the session is looked at: past this point the host holds
  // either this frame's result or zeros, never an older result.
  const uint32_t pixels = camera_width * camera_height;
  memset(camera_mask, 0, pixels);
  memset(camera_confidence, 0, pixels);
  if (session == nullptr || session->failed != 0) return -1;
  if (!process_frame(session, nv12, nv12_size, camera_width, camera_height, row_stride, camera_mask,
                     camera_confidence, capacity)) {
    session->failed = 1;
    return -2;
  }
  return 0;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_session_open(NailSession** handle, const uint8_t* model,
                                     uint32_t model_size, uint32_t input_width,
                                     uint32_t input_height, uint32_t output_width,
                                     uint32_t output_height) {
  return open_session(handle, model, model_size, input_width, input_height, output_width,
                      output_height);
}

SEGRUN_API void nail_session_close(NailSession** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  NailSession* session = *handle;
  *handle = nullptr;  // before anything is released
  release_session(session);
}

SEGRUN_API int32_t nail_session_frame(NailSession* session, const uint8_t* nv12, uint32_t nv12_size,
                                      uint32_t camera_width, uint32_t camera_height,
                                      uint32_t row_stride, uint8_t* camera_mask,
                                      uint8_t* camera_confidence, uint32_t capacity) {
  return run_frame(session, nv12, nv12_size, camera_width, camera_height, row_stride, camera_mask,
                   camera_confidence, capacity);
}

}  // extern "C"
