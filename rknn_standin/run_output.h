// What a stand-in rknn_run writes into the output memory, by run mode.
#pragma once

#include <cstdint>

#include "model_image.h"
#include "rknn_api.h"

namespace rknn_standin {

// One bound tensor: its memory's bytes and the record it was bound with.
struct BoundTensor {
  uint8_t* data;
  uint32_t size;
  const rknn_tensor_attr* attr;
};

// Writes the run's output. `payload` is kCopy's source, read from the
// caller's model image. False, with the output memory untouched, when the
// bound layouts do not fit their memories or the payload does not fit.
bool write_run_output(const RunDescription& run, const uint8_t* payload,
                      uint32_t payload_size, const BoundTensor& input,
                      const BoundTensor& output);

}  // namespace rknn_standin
