/*
 * Predicts the result of an open by walking the stages in the order the session must take them:
 * arguments, init, queries, tensor contract, memories, binding. Refused arguments give -1 with no
 * runtime call; a failure at any later stage gives -2. The model is read back from the image
 * bytes, so a cut or padded image is judged as the runtime would see it. On success the
 * expectation also carries the stride, the memory sizes and the model, which run_fails and the
 * frame checks then use.
 */
#include "session_contract.h"

#include <cmath>

#include "segrun.h"

namespace nailfuzz {
namespace {

using rknn_standin::FailPoint;
using rknn_standin::ModelDescription;
using rknn_standin::TensorDescription;

bool in_size(uint32_t v, uint32_t max) { return v >= 1 && v <= max; }

bool arguments_refused(const OpenCall& c) {
  return c.null_handle || c.preset_handle || c.null_model ||
         !in_size(c.model_size, NAIL_MODEL_MAX_BYTES) ||
         !in_size(c.input_width, NAIL_MODEL_MAX_SIDE) ||
         !in_size(c.input_height, NAIL_MODEL_MAX_SIDE) ||
         !in_size(c.output_width, NAIL_MODEL_MAX_SIDE) ||
         !in_size(c.output_height, NAIL_MODEL_MAX_SIDE);
}

// The tensor contract, row by row, against the sizes of the open call.
bool contract_holds(const ModelDescription& m, const OpenCall& c, uint32_t* input_stride) {
  // The products use the sizes of the call, so arguments_refused must have passed first.
  // *input_stride is set partway through and means something only when the result is true.
  const TensorDescription& in = m.input;
  const TensorDescription& out = m.output;
  const uint32_t W = c.input_width, H = c.input_height, w = c.output_width, h = c.output_height;
  if (in.n_dims != 4 || in.dims[0] != 1 || in.dims[1] != H || in.dims[2] != W || in.dims[3] != 3)
    return false;
  if (in.fmt != RKNN_TENSOR_NHWC || in.n_elems != H * W * 3) return false;
  if (out.n_dims != 4 || out.dims[0] != 1 || out.dims[1] != h || out.dims[2] != w ||
      out.dims[3] != 1)
    return false;
  if (out.fmt != RKNN_TENSOR_NHWC || out.n_elems != h * w) return false;
  if (in.type != RKNN_TENSOR_INT8 && in.type != RKNN_TENSOR_UINT8) return false;
  if (out.type != RKNN_TENSOR_INT8 || out.qnt_type != RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC)
    return false;
  // isfinite removes NaN and the infinities, and the comparison removes both zeros and negative
  // values.
  if (!std::isfinite(out.scale) || !(out.scale > 0.0f)) return false;
  if (out.zp < -128 || out.zp > 127) return false;
  if (in.w_stride != 0 && (in.w_stride < W || in.w_stride > NAIL_MODEL_MAX_INPUT_STRIDE))
    return false;
  *input_stride = in.w_stride != 0 ? in.w_stride : W;
  if (in.h_stride != 0) return false;
  if (out.w_stride != 0 && out.w_stride != w) return false;
  if (out.h_stride != 0) return false;
  if (out.size_with_stride != w * h) return false;
  // Spare bytes are allowed here, unlike for the output: 4 rows at stride 16 need 192 bytes, and
  // 200 is fine.
  return in.size_with_stride <= NAIL_MODEL_MAX_INPUT_BYTES &&
         in.size_with_stride >= H * *input_stride * 3;
}

// Whether call number `n` (from 1) at `point` fails by the image's failure.
bool injected(const ModelDescription& m, FailPoint point, uint32_t n) {
  // Failures persist: with occurrence 2 the first call passes, and the second and later ones fail.
  return m.failure.point == point && n >= m.failure.occurrence;
}

}  // namespace

OpenExpectation expect_open(const OpenCall& call, const uint8_t* image) {
  OpenExpectation e;
  if (arguments_refused(call)) {
    e.result = -1;
    return e;
  }
  e.runtime_called = true;
  // Failure is assumed from here on, so each early return below reports -2; only the last stage
  // sets 0.
  e.result = -2;
  ModelDescription& m = e.model;
  if (!rknn_standin::read_model_image(image, call.model_size, &m)) return e;
  if (m.failure.point == FailPoint::kInit) return e;  // every kind fails the open
  if (injected(m, FailPoint::kQueryInOutNum, 1) || m.n_input != 1 || m.n_output != 1) return e;
  if (injected(m, FailPoint::kQueryInputAttr, 1) || injected(m, FailPoint::kQueryOutputAttr, 1))
    return e;
  uint32_t stride = 0;
  if (!contract_holds(m, call, &stride)) return e;

  // Both memories are made before either is judged.
  const uint64_t sizes[2] = {
      rknn_standin::granted_memory_size(m.first_memory, m.input.size_with_stride),
      rknn_standin::granted_memory_size(m.later_memory, m.output.size_with_stride)};
  const uint32_t needed[2] = {m.input.size_with_stride, m.output.size_with_stride};
  // The input's memory is call 1 and the output's call 2, so a failure at occurrence 2 spares the
  // input.
  for (uint32_t k = 0; k < 2; ++k) {
    if (injected(m, FailPoint::kCreateMem, k + 1)) return e;  // null memory or null virt_addr
    if (sizes[k] > rknn_standin::kMaxMemoryBytes || sizes[k] < needed[k]) return e;
  }
  if (injected(m, FailPoint::kSetIoMem, 1) || injected(m, FailPoint::kSetIoMem, 2)) return e;
  e.result = 0;
  e.input_stride = stride;
  e.input_memory_size = static_cast<uint32_t>(sizes[0]);
  e.output_memory_size = static_cast<uint32_t>(sizes[1]);
  return e;
}

bool run_fails(const ModelDescription& m, uint32_t run, uint32_t output_memory_size) {
  if (injected(m, FailPoint::kRun, run)) return true;
  // A copied payload larger than the memory actually granted cannot be stored, so that run fails
  // too.
  return m.run.mode == rknn_standin::RunMode::kCopy && m.payload.size() > output_memory_size;
}

}  // namespace nailfuzz
