// --stages: the frame's work done again stage by stage, each stage timed on
// its own: the exported transforms for the CPU stages, and rknn_run on a
// second runtime context of the same model for the NPU stage, bound exactly
// as nail_session_open binds its own. nail_session_frame cannot be timed from
// inside, and the frame time less the CPU stages would hide whatever the
// runtime adds; timing rknn_run directly shows it. The result is compared
// with nail_session_frame's, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rknn_api.h"

namespace nailscope {

struct StageMs {
  double convert = 0, copy = 0, npu = 0, dequant = 0, map = 0;
};

class StagedFrame {
 public:
  StagedFrame() = default;
  ~StagedFrame();
  StagedFrame(const StagedFrame&) = delete;
  StagedFrame& operator=(const StagedFrame&) = delete;

  // Empty string on success, else what failed. The model image is copied and
  // kept, as the runtime may read it until the context is destroyed.
  std::string open(const std::vector<uint8_t>& model, uint32_t input_width, uint32_t input_height,
                   uint32_t output_width, uint32_t output_height, uint32_t camera_width,
                   uint32_t camera_height);

  // Runs one NV12 frame; false with *error when a stage fails. *same tells
  // whether mask and confidence equal the session's.
  bool run(const uint8_t* nv12, uint32_t nv12_size, uint32_t row_stride,
           const uint8_t* session_mask, const uint8_t* session_confidence, StageMs* ms, bool* same,
           std::string* error);

  // The output tensor of the last run, as the runtime left it, and its
  // attributes (--save-output).
  const int8_t* output() const { return static_cast<const int8_t*>(output_mem_->virt_addr); }
  size_t output_cells() const { return size_t{output_width_} * output_height_; }
  const rknn_tensor_attr& output_attr() const { return output_attr_; }

 private:
  std::vector<uint8_t> model_;
  rknn_context context_ = 0;
  rknn_tensor_mem* input_mem_ = nullptr;
  rknn_tensor_mem* output_mem_ = nullptr;
  rknn_tensor_attr input_attr_ = {};
  rknn_tensor_attr output_attr_ = {};
  uint32_t input_width_ = 0, input_height_ = 0, input_stride_ = 0;
  uint32_t output_width_ = 0, output_height_ = 0;
  uint32_t camera_width_ = 0, camera_height_ = 0;
  std::vector<uint8_t> rgb_, mask_, confidence_, camera_mask_, camera_confidence_;
};

// Why a frame that nail_session_frame failed fails: its stages run one by
// one as above ("model output out of range: ..." names the first value
// outside 0..1). Empty when the stages all succeed or cannot be set up.
std::string failed_frame_cause(const std::vector<uint8_t>& model, uint32_t input_width,
                               uint32_t input_height, uint32_t output_width, uint32_t output_height,
                               uint32_t camera_width, uint32_t camera_height, const uint8_t* nv12,
                               uint32_t nv12_size, uint32_t row_stride);

}  // namespace nailscope
