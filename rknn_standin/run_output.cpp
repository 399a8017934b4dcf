// The run modes of the stand-in runtime. Every read and write is checked
// against the memory it touches first, so no model image can make a run
// reach outside its tensor memories.
#include "run_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rknn_standin {

bool grid_of(const BoundTensor& tensor, uint32_t cell_bytes, Grid* grid) {
  const rknn_tensor_attr& attr = *tensor.attr;
  grid->rows = attr.dims[1];
  grid->cols = attr.dims[2];
  grid->pitch = attr.w_stride != 0 ? attr.w_stride : attr.dims[2];
  if (grid->rows == 0 || grid->cols == 0 || grid->pitch < grid->cols) return false;
  const uint64_t cells = static_cast<uint64_t>(grid->rows - 1) * grid->pitch + grid->cols;
  return cells * cell_bytes <= tensor.size;
}

int8_t quantise(double value, double scale, int32_t zero_point) {
  const double level = std::nearbyint(value / scale) + zero_point;
  return static_cast<int8_t>(std::min(127.0, std::max(-128.0, level)));
}

namespace {

int8_t clamp_to_int8(int64_t value) {
  return static_cast<int8_t>(std::min<int64_t>(127, std::max<int64_t>(-128, value)));
}

void write_cell(const BoundTensor& output, const Grid& grid, uint32_t r, uint32_t c, int8_t value) {
  std::memcpy(output.data + static_cast<uint64_t>(r) * grid.pitch + c, &value, 1);
}

// Cell (r, c) takes channel `sample_channel` of input pixel
// (r * H / h, c * W / w), plus `sample_bias`, clamped to int8.
bool write_sample(const RunDescription& run, const BoundTensor& input, const BoundTensor& output) {
  Grid in, out;
  if (!grid_of(input, 3, &in) || !grid_of(output, 1, &out)) return false;
  for (uint32_t r = 0; r < out.rows; ++r) {
    const uint64_t source_row = static_cast<uint64_t>(r) * in.rows / out.rows;
    for (uint32_t c = 0; c < out.cols; ++c) {
      const uint64_t source_col = static_cast<uint64_t>(c) * in.cols / out.cols;
      const uint8_t value =
          input.data[(source_row * in.pitch + source_col) * 3 + run.sample_channel];
      write_cell(output, out, r, c, clamp_to_int8(int64_t{value} + run.sample_bias));
    }
  }
  return true;
}

// Rows [index * source / target, (index + 1) * source / target), at least one.
void block_bounds(uint64_t index, uint64_t source, uint64_t target, uint64_t* first,
                  uint64_t* end) {
  *first = index * source / target;
  *end = std::max(*first + 1, (index + 1) * source / target);
}

// Cell (r, c): the block's mean colour, its distance d to the reference
// colour, p = max(0, 1 - d / radius), quantised as every float output is
// (quantise: round to nearest, ties to even), all in double precision.
bool write_colour(const RunDescription& run, const BoundTensor& input, const BoundTensor& output) {
  Grid in, out;
  if (!grid_of(input, 3, &in) || !grid_of(output, 1, &out)) return false;
  const double scale = output.attr->scale;
  if (!std::isfinite(scale) || !(scale > 0.0)) return false;
  const double radius = run.colour_radius;
  for (uint32_t r = 0; r < out.rows; ++r) {
    uint64_t row0, row1;
    block_bounds(r, in.rows, out.rows, &row0, &row1);
    for (uint32_t c = 0; c < out.cols; ++c) {
      uint64_t col0, col1;
      block_bounds(c, in.cols, out.cols, &col0, &col1);
      uint64_t sum[3] = {0, 0, 0};
      for (uint64_t y = row0; y < row1; ++y) {
        const uint8_t* pixel = input.data + (y * in.pitch + col0) * 3;
        for (uint64_t x = col0; x < col1; ++x, pixel += 3)
          for (uint32_t k = 0; k < 3; ++k) sum[k] += pixel[k];
      }
      const double count = static_cast<double>((row1 - row0) * (col1 - col0));
      double squares = 0.0;
      for (uint32_t k = 0; k < 3; ++k) {
        const double difference = static_cast<double>(sum[k]) / count - run.colour[k];
        squares += difference * difference;
      }
      const double p = std::max(0.0, 1.0 - std::sqrt(squares) / radius);
      write_cell(output, out, r, c, quantise(p, scale, output.attr->zp));
    }
  }
  return true;
}

}  // namespace

bool write_run_output(const RunDescription& run, const uint8_t* payload, uint32_t payload_size,
                      const BoundTensor& input, const BoundTensor& output) {
  switch (run.mode) {
    case RunMode::kNothing: return true;
    case RunMode::kConstant:
      std::memset(output.data, static_cast<int>(run.constant), output.size);
      return true;
    case RunMode::kPattern:
      for (uint32_t i = 0; i < output.size; ++i)
        output.data[i] = static_cast<uint8_t>(run.pattern_seed + i * run.pattern_step);
      return true;
    case RunMode::kCopy:
      if (payload_size > output.size) return false;
      std::memcpy(output.data, payload, payload_size);
      return true;
    case RunMode::kSample: return write_sample(run, input, output);
    case RunMode::kColour: return write_colour(run, input, output);
    case RunMode::kNetwork: return false;  // the context's network runs it (network_run.h)
  }
  return false;
}

}  // namespace rknn_standin
