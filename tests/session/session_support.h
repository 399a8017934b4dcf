// Shared pieces of the session tests: model images on the stand-in runtime,
// camera frames, the expected result of a frame worked out with the
// reference transforms, and checks on the runtime's call record.
#pragma once

#include <cstdint>
#include <vector>

#include "model_image.h"
#include "rknn_standin_trace.h"
#include "segrun.h"

namespace sessiontest {

// A camera frame and the model it goes through.
struct Geometry {
  uint32_t camera_width;
  uint32_t camera_height;
  uint32_t row_stride;
  uint32_t input_width;
  uint32_t input_height;
  uint32_t input_w_stride;  // as the model reports it; 0: rows not padded
  uint32_t output_width;
  uint32_t output_height;
};

rknn_standin::ModelDescription model_for(const Geometry& g);

// Opens through build_model_image(desc) with the geometry's model sizes.
int32_t open_session(NailSession** handle, const rknn_standin::ModelDescription& desc,
                     const Geometry& g);

// An NV12 frame whose luma and chroma vary across the image; the bytes past
// camera_width in each row hold 0x77 and are never meant to be read.
std::vector<uint8_t> make_nv12(const Geometry& g, uint32_t seed);

struct FrameResult {
  std::vector<uint8_t> rgb;           // model input, packed
  std::vector<uint8_t> input_memory;  // as the runtime must see it
  std::vector<uint8_t> camera_mask;
  std::vector<uint8_t> camera_confidence;
};

// What a frame through a sample-mode model must give: the reference
// conversion, the sample rule of FORMAT.md, the reference dequantisation and
// mapping. input_memory_size is the size of the runtime's input memory.
FrameResult expected_sample_frame(const rknn_standin::ModelDescription& desc, const Geometry& g,
                                  const std::vector<uint8_t>& nv12, uint32_t input_memory_size);

// The camera result of a model whose output cells hold `output`.
void expected_camera(const rknn_standin::ModelDescription& desc, const Geometry& g,
                     const std::vector<int8_t>& output, FrameResult* result);

std::vector<rknn_standin_call> calls_of(const std::vector<rknn_standin_call>& calls,
                                        uint32_t function);

// The trace ends by releasing what it shows created, as close does: the
// first memory, the second, then the context, each once; and nothing of the
// runtime is left alive.
void expect_released_in_close_order(const std::vector<rknn_standin_call>& calls);

}  // namespace sessiontest
