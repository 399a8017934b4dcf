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

// An NHWC plane as bound: rows of `cols` cells of `cell_bytes` bytes,
// `pitch` cells apart.
struct Grid {
  uint32_t rows;
  uint32_t cols;
  uint32_t pitch;
};

// Rows from dims[1], columns from dims[2], pitch from w_stride (0: columns);
// false when that layout does not fit the tensor's memory.
bool grid_of(const BoundTensor& tensor, uint32_t cell_bytes, Grid* grid);

// A float output value as a converting tool quantises it:
// nearbyint(value / scale) + zero_point (round to nearest, ties to even, in
// double precision), saturated to -128..127. Not for NaN.
int8_t quantise(double value, double scale, int32_t zero_point);

// Writes the run's output. `payload` is kCopy's source, read from the
// caller's model image. False, with the output memory untouched, when the
// bound layouts do not fit their memories or the payload does not fit.
bool write_run_output(const RunDescription& run, const uint8_t* payload, uint32_t payload_size,
                      const BoundTensor& input, const BoundTensor& output);

}  // namespace rknn_standin
