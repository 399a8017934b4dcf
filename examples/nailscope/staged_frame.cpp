/*
 * Repeats a frame's work as five separately timed stages: NV12 to RGB, copy into the input tensor,
 * NPU run, dequantisation, and mapping back to camera size. Opening a StagedFrame creates its own
 * runtime context, binds one input and one output buffer to it and sizes the working arrays; it
 * must succeed before a run. Each stage reads what the one before left in those members, so one
 * object handles one frame at a time. The first failing stage ends the run with a message, which
 * the failure lookup at the end passes on as the cause.
 */
#include "staged_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "segrun.h"
#include "stage_times.h"

namespace nailscope {
namespace {

// The first output value whose probability (q - zp) * scale, in single
// precision as nail_probability_mask computes it, is not within 0..1.
std::string out_of_range_text(const int8_t* output, uint32_t width, uint32_t cells, int32_t zp,
                              float scale) {
  for (uint32_t i = 0; i < cells; ++i) {
    // With zero point -128 and scale 0.004, the value 127 gives 255 * 0.004 = 1.02 and is
    // reported; with scale 0.00390625 it gives about 0.996 and passes.
    const float p = static_cast<float>(int32_t{output[i]} - zp) * scale;
    // Written as the accepted range rather than as two rejections, so a NaN, which fails both
    // comparisons, is reported too.
    if (p >= 0.0f && p <= 1.0f) continue;
    char text[256];
    std::snprintf(
        text, sizeof text,
        "model output out of range: the value %d at output row %u, column %u means probability %g "
        "(zero point %d, scale %g), outside 0..1",
        int32_t{output[i]}, i / width, i % width, static_cast<double>(p), zp,
        static_cast<double>(scale));
    return text;
  }
  return "";
}

}  // namespace

// Copes with an open that stopped halfway: whatever was not created is still null or 0 and is
// skipped. The buffers go first because releasing them needs the live context.
StagedFrame::~StagedFrame() {
  if (input_mem_ != nullptr) rknn_destroy_mem(context_, input_mem_);
  if (output_mem_ != nullptr) rknn_destroy_mem(context_, output_mem_);
  if (context_ != 0) rknn_destroy(context_);
}

// Call once per object, before run. On failure the handles made so far stay in the members for the
// destructor to release.
std::string StagedFrame::open(const std::vector<uint8_t>& model, uint32_t input_width,
                              uint32_t input_height, uint32_t output_width, uint32_t output_height,
                              uint32_t camera_width, uint32_t camera_height) {
  model_ = model;
  input_width_ = input_width;
  input_height_ = input_height;
  output_width_ = output_width;
  output_height_ = output_height;
  camera_width_ = camera_width;
  camera_height_ = camera_height;
  if (rknn_init(&context_, model_.data(), static_cast<uint32_t>(model_.size()), 0, nullptr) != 0 ||
      context_ == 0)
    return "rknn_init refused the model for the stage timing";
  // The query reads the tensor index from the struct it fills; both structs start zeroed, so these
  // are the first input and the first output.
  if (rknn_query(context_, RKNN_QUERY_NATIVE_INPUT_ATTR, &input_attr_, sizeof input_attr_) != 0 ||
      rknn_query(context_, RKNN_QUERY_NATIVE_NHWC_OUTPUT_ATTR, &output_attr_,
                 sizeof output_attr_) != 0)
    return "the attribute queries failed for the stage timing";
  // The stride counts pixels, not bytes; 0 is taken as rows without padding.
  input_stride_ = input_attr_.w_stride == 0 ? input_width : input_attr_.w_stride;
  // Bound as the session binds: unsigned 8-bit NHWC pixels, no conversion.
  input_attr_.pass_through = 0;
  input_attr_.type = RKNN_TENSOR_UINT8;
  // Sized with the stride, so row padding is included; the plain width times height could be too
  // small.
  input_mem_ = rknn_create_mem(context_, input_attr_.size_with_stride);
  output_mem_ = rknn_create_mem(context_, output_attr_.size_with_stride);
  if (input_mem_ == nullptr || output_mem_ == nullptr || input_mem_->virt_addr == nullptr ||
      output_mem_->virt_addr == nullptr || input_mem_->size < input_attr_.size_with_stride ||
      output_mem_->size < output_attr_.size_with_stride)
    return "rknn_create_mem failed for the stage timing";
  if (rknn_set_io_mem(context_, input_mem_, &input_attr_) != 0 ||
      rknn_set_io_mem(context_, output_mem_, &output_attr_) != 0)
    return "rknn_set_io_mem failed for the stage timing";
  // Widening the first factor makes the whole product size_t, so it cannot wrap at 32 bits.
  rgb_.resize(size_t{input_width} * input_height * 3);
  mask_.resize(size_t{output_width} * output_height);
  confidence_.resize(mask_.size());
  camera_mask_.resize(size_t{camera_width} * camera_height);
  camera_confidence_.resize(camera_mask_.size());
  return "";
}

// Both session arrays must hold camera width times height bytes. Each time is stored before its
// result is checked, so a failed stage still leaves its time in *ms, while *same is written only
// when all stages succeed.
bool StagedFrame::run(const uint8_t* nv12, uint32_t nv12_size, uint32_t row_stride,
                      const uint8_t* session_mask, const uint8_t* session_confidence, StageMs* ms,
                      bool* same, std::string* error) {
  Stopwatch convert;
  int32_t result =
      nail_nv12_rgb(nv12, nv12_size, camera_width_, camera_height_, row_stride, rgb_.data(),
                    static_cast<uint32_t>(rgb_.size()), input_width_, input_height_);
  ms->convert = convert.milliseconds();
  if (result != 0) {
    *error = "nail_nv12_rgb returned " + std::to_string(result);
    return false;
  }

  Stopwatch copy;
  uint8_t* input = static_cast<uint8_t*>(input_mem_->virt_addr);
  // Clears the row padding as well, which the copies below never touch. With width 100 and stride
  // 112, rows start 336 bytes apart, 300 are copied and 36 stay zero.
  std::memset(input, 0, input_mem_->size);
  const size_t row_bytes = size_t{input_width_} * 3;
  for (uint32_t r = 0; r < input_height_; ++r)
    std::memcpy(input + size_t{r} * input_stride_ * 3, rgb_.data() + r * row_bytes, row_bytes);
  ms->copy = copy.milliseconds();

  Stopwatch npu;
  result = rknn_run(context_, nullptr);
  ms->npu = npu.milliseconds();
  if (result != 0) {
    *error = "rknn_run returned " + std::to_string(result);
    return false;
  }

  const uint32_t cells = output_width_ * output_height_;
  Stopwatch dequant;
  result = nail_probability_mask(static_cast<const int8_t*>(output_mem_->virt_addr), cells,
                                 output_attr_.zp, output_attr_.scale, mask_.data(),
                                 confidence_.data(), cells);
  ms->dequant = dequant.milliseconds();
  // The output is searched for a bad value only after the transform has failed, so the search
  // costs nothing on good frames and stays outside the dequant time. If every value is in range,
  // the result code is reported instead.
  if (result != 0) {
    *error = out_of_range_text(static_cast<const int8_t*>(output_mem_->virt_addr), output_width_,
                               cells, output_attr_.zp, output_attr_.scale);
    if (error->empty()) *error = "nail_probability_mask returned " + std::to_string(result);
    return false;
  }

  const uint32_t pixels = camera_width_ * camera_height_;
  Stopwatch map;
  result = nail_mask_to_camera(mask_.data(), confidence_.data(), cells, output_width_,
                               output_height_, camera_mask_.data(), camera_confidence_.data(),
                               pixels, camera_width_, camera_height_);
  ms->map = map.milliseconds();
  if (result != 0) {
    *error = "nail_mask_to_camera returned " + std::to_string(result);
    return false;
  }
  *same = std::memcmp(camera_mask_.data(), session_mask, pixels) == 0 &&
          std::memcmp(camera_confidence_.data(), session_confidence, pixels) == 0;
  // A mismatch with the session is not a failure: the caller learns of it through *same alone.
  return true;
}

std::string failed_frame_cause(const std::vector<uint8_t>& model, uint32_t input_width,
                               uint32_t input_height, uint32_t output_width, uint32_t output_height,
                               uint32_t camera_width, uint32_t camera_height, const uint8_t* nv12,
                               uint32_t nv12_size, uint32_t row_stride) {
  // Lives for this call only, so each lookup loads the model again and releases the context on
  // return.
  StagedFrame staged;
  if (!staged
           .open(model, input_width, input_height, output_width, output_height, camera_width,
                 camera_height)
           .empty())
    return "";  // no second context: nothing more to say than the result
  // The final comparison reads camera-sized arrays, so zero-filled ones are passed and its outcome
  // is ignored.
  const std::vector<uint8_t> unused(size_t{camera_width} * camera_height);
  StageMs ms;
  bool same = true;
  std::string cause;
  if (staged.run(nv12, nv12_size, row_stride, unused.data(), unused.data(), &ms, &same, &cause))
    return "";
  return cause;
}

}  // namespace nailscope
