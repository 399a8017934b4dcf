/*
 * Supplies the session tests with valid models, synthetic camera frames, expected results and a
 * check of the recorded runtime calls. A Geometry fixes all sizes, and the helpers derive models,
 * frames and buffers from it, so the parts of a test agree unless it changes one on purpose.
 * Expected frames are computed with the nailref functions, independently of the session, going
 * from NV12 to RGB, to the padded input memory, to the output tensor and on to the camera-sized
 * masks. The trace check expects one session per trace.
 */
#include "session_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "reference_pixels.h"

namespace sessiontest {

using rknn_standin::ModelDescription;

ModelDescription model_for(const Geometry& g) {
  return rknn_standin::valid_model(g.input_width, g.input_height, g.input_w_stride, g.output_width,
                                   g.output_height);
}

// The sides come from the geometry and not from the description, so a test can alter the model and
// have the two disagree. The image is freed on return, so an open session must not depend on this
// buffer.
int32_t open_session(NailSession** handle, const ModelDescription& desc, const Geometry& g) {
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  return nail_session_open(handle, image.data(), static_cast<uint32_t>(image.size()), g.input_width,
                           g.input_height, g.output_width, g.output_height);
}

std::vector<uint8_t> make_nv12(const Geometry& g, uint32_t seed) {
  // A full luma plane plus half as much chroma: 64 * 48 * 3 / 2 = 4608 bytes. Where rows are wider
  // than the picture, the padding keeps 0x77, so reading it by mistake changes the result.
  std::vector<uint8_t> nv12(size_t{g.row_stride} * g.camera_height * 3 / 2, 0x77);
  // The cast wraps modulo 256. With seed 0, x = 10 and y = 3 give 70 + 39 + 6 = 115.
  for (uint32_t y = 0; y < g.camera_height; ++y)
    for (uint32_t x = 0; x < g.camera_width; ++x)
      nv12[size_t{y} * g.row_stride + x] =
          static_cast<uint8_t>(seed + x * 7 + y * 13 + (x * y) / 5);
  uint8_t* chroma = nv12.data() + size_t{g.row_stride} * g.camera_height;
  for (uint32_t k = 0; k < g.camera_height / 2; ++k)
    for (uint32_t x = 0; x < g.camera_width; ++x)
      chroma[size_t{k} * g.row_stride + x] = static_cast<uint8_t>(seed * 3 + x * 11 + k * 5);
  return nv12;
}

// Returns void because ASSERT needs it. A failed step leaves the function early with the result
// incomplete, and the caller carries on.
void expected_camera(const ModelDescription& desc, const Geometry& g,
                     const std::vector<int8_t>& output, FrameResult* result) {
  const uint32_t cells = g.output_width * g.output_height;
  std::vector<uint8_t> mask(cells), confidence(cells);
  ASSERT_EQ(0, nailref::probability_mask(output.data(), cells, desc.output.zp, desc.output.scale,
                                         mask.data(), confidence.data(), cells));
  const uint32_t pixels = g.camera_width * g.camera_height;
  result->camera_mask.assign(pixels, 0);
  result->camera_confidence.assign(pixels, 0);
  ASSERT_EQ(0, nailref::mask_to_camera(mask.data(), confidence.data(), cells, g.output_width,
                                       g.output_height, result->camera_mask.data(),
                                       result->camera_confidence.data(), pixels, g.camera_width,
                                       g.camera_height));
}

FrameResult expected_sample_frame(const ModelDescription& desc, const Geometry& g,
                                  const std::vector<uint8_t>& nv12, uint32_t input_memory_size) {
  FrameResult result;
  const uint32_t row_bytes = g.input_width * 3;
  result.rgb.assign(size_t{row_bytes} * g.input_height, 0);
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(0, nailref::nv12_rgb(nv12.data(), static_cast<uint32_t>(nv12.size()), g.camera_width,
                                 g.camera_height, g.row_stride, result.rgb.data(),
                                 static_cast<uint32_t>(result.rgb.size()), g.input_width,
                                 g.input_height));

  const uint32_t stride = g.input_w_stride != 0 ? g.input_w_stride : g.input_width;
  // Row padding and spare memory are expected to be zero. With width 20 and stride 24, 60 bytes
  // are copied per row and row 1 starts at byte 72.
  result.input_memory.assign(input_memory_size, 0);
  for (uint32_t r = 0; r < g.input_height; ++r)
    std::copy_n(result.rgb.begin() + size_t{r} * row_bytes, row_bytes,
                result.input_memory.begin() + size_t{r} * stride * 3);

  std::vector<int8_t> output(size_t{g.output_width} * g.output_height);
  for (uint32_t r = 0; r < g.output_height; ++r) {
    for (uint32_t c = 0; c < g.output_width; ++c) {
      // Nearest sampling by integer division: for a 20x14 input and a 10x7 output, cell row 3,
      // column 4 reads pixel row 6, column 8.
      const uint32_t y = r * g.input_height / g.output_height;
      const uint32_t x = c * g.input_width / g.output_width;
      // Computed as int and clamped before narrowing, so 250 with bias 0 becomes 127 instead of
      // wrapping to a negative value.
      const int32_t value =
          result.rgb[(size_t{y} * g.input_width + x) * 3 + desc.run.sample_channel] +
          desc.run.sample_bias;
      output[size_t{r} * g.output_width + c] = static_cast<int8_t>(std::clamp(value, -128, 127));
    }
  }
  expected_camera(desc, g, output, &result);
  return result;
}

std::vector<rknn_standin_call> calls_of(const std::vector<rknn_standin_call>& calls,
                                        uint32_t function) {
  std::vector<rknn_standin_call> matching;
  for (const rknn_standin_call& call : calls)
    if (call.function == function) matching.push_back(call);
  return matching;
}

// Memories must be released in the order they were created, then the context, as the last calls of
// the trace. Creations that returned null and an init that recorded context 0 call for no release.
void expect_released_in_close_order(const std::vector<rknn_standin_call>& calls) {
  rknn_context context = 0;
  std::vector<const rknn_tensor_mem*> made;
  for (const rknn_standin_call& call : calls) {
    if (call.function == RKNN_STANDIN_INIT) context = call.context;
    if (call.function == RKNN_STANDIN_CREATE_MEM && call.memory != nullptr)
      made.push_back(call.memory);
  }
  std::vector<rknn_standin_call> releases;
  for (const rknn_standin_call& call : calls)
    if (call.function == RKNN_STANDIN_DESTROY_MEM || call.function == RKNN_STANDIN_DESTROY)
      releases.push_back(call);
  const size_t expected = made.size() + (context != 0 ? 1 : 0);
  ASSERT_EQ(expected, releases.size());
  ASSERT_GE(calls.size(), expected);
  for (size_t i = 0; i < expected; ++i) {
    // With 11 calls and 3 releases this visits indices 8, 9 and 10. The count check above makes
    // any release outside the tail fail.
    const rknn_standin_call& call = calls[calls.size() - expected + i];  // the trace's tail
    EXPECT_EQ(context, call.context);
    EXPECT_EQ(0, call.result);
    if (i < made.size()) {
      EXPECT_EQ(uint32_t{RKNN_STANDIN_DESTROY_MEM}, call.function) << "release " << i;
      EXPECT_EQ(made[i], call.memory) << "release " << i;
    } else {
      EXPECT_EQ(uint32_t{RKNN_STANDIN_DESTROY}, call.function);
    }
  }
  EXPECT_EQ(0u, rknn_standin_live_contexts());
  EXPECT_EQ(0u, rknn_standin_live_memories());
}

}  // namespace sessiontest
