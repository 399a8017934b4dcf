// What nail_session_open and the runtime must do for a given model image and
// open call, worked out from the session's tensor contract and from what the
// stand-in runtime declares for the image (its own format), independently
// of the library under test.
#pragma once
#include <cstdint>

#include "model_image.h"

namespace nailfuzz {

struct OpenCall {
  bool null_handle = false;
  bool preset_handle = false;  // *handle already holds a session
  bool null_model = false;
  uint32_t model_size = 0;
  uint32_t input_width = 0, input_height = 0, output_width = 0, output_height = 0;
};

struct OpenExpectation {
  int32_t result = 0;
  bool runtime_called = false;           // false: no runtime call may be made
  uint32_t input_stride = 0;             // pixels; valid when result is 0
  uint32_t input_memory_size = 0;        // bytes; valid when result is 0
  uint32_t output_memory_size = 0;       // bytes; valid when result is 0
  rknn_standin::ModelDescription model;  // as the runtime read it; valid when result is 0
};

// `image` holds the model_size bytes that the call passes.
OpenExpectation expect_open(const OpenCall& call, const uint8_t* image);

// Whether the run numbered `run` (from 1) of a session on this model fails.
bool run_fails(const rknn_standin::ModelDescription& desc, uint32_t run,
               uint32_t output_memory_size);

}  // namespace nailfuzz
