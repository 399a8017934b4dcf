// nail_nv12_rgb: one NV12 camera frame to packed RGB at any size, nearest
// neighbour at the centre of each target pixel, BT.601 limited range. The
// rows are converted by the kernels of rows/nv12_rows*.
#include "segrun.h"

#include "rows/rows_select.h"
#include "transform_checks.h"

namespace {

namespace rows = nailrows::rows;
using namespace nailpixels;

constexpr uint32_t kMaxRowStride = NAIL_NV12_MAX_ROW_STRIDE;

// Source index of every target column. The position is carried by repeated
// double-precision addition, not recomputed from the column number: where an
// exact centre is a whole number the sum may land just below it, and that is
// the column taken. False when an index reaches the source width (a guard
// that accepted arguments never trip).
bool build_column_table(uint32_t camera_width, uint32_t rgb_width, uint16_t* columns) {
  const double step = static_cast<double>(camera_width) / static_cast<double>(rgb_width);
  double position = step * 0.5;
  for (uint32_t i = 0; i < rgb_width; ++i) {
    const uint32_t index = static_cast<uint32_t>(position);
    if (index >= camera_width) return false;
    columns[i] = static_cast<uint16_t>(index);
    position += step;
  }
  return true;
}

// A table that maps every column to itself lets rows convert straight from
// the frame. Decided from the table itself, so it holds whatever the sizes.
bool columns_identity(const uint16_t* columns, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (columns[i] != i) return false;
  return true;
}

bool nv12_arguments_valid(const uint8_t* nv12, uint32_t camera_width, uint32_t camera_height,
                          uint32_t row_stride, const uint8_t* rgb, uint32_t rgb_width,
                          uint32_t rgb_height) {
  if (rgb == nullptr || nv12 == nullptr) return false;
  if (camera_width < 2 || camera_width > kMaxSide) return false;
  if (camera_height < 2 || camera_height > kMaxSide) return false;
  if ((camera_width & 1u) != 0 || (camera_height & 1u) != 0) return false;
  if (row_stride > kMaxRowStride || camera_width > row_stride) return false;
  if (!side_valid(rgb_width) || !side_valid(rgb_height)) return false;
  return true;
}

int32_t convert_nv12(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                     uint32_t camera_height, uint32_t row_stride, uint8_t* rgb, uint32_t capacity,
                     uint32_t rgb_width, uint32_t rgb_height) {
  if (!nv12_arguments_valid(nv12, camera_width, camera_height, row_stride, rgb, rgb_width,
                            rgb_height))
    return kRefused;
  const uint32_t luma_bytes = row_stride * camera_height;
  if (luma_bytes + luma_bytes / 2 > nv12_size) return kFailed;
  const uint32_t rgb_row_bytes = rgb_width * 3;
  if (rgb_row_bytes * rgb_height > capacity) return kFailed;

  uint16_t columns[kMaxSide];
  if (!build_column_table(camera_width, rgb_width, columns)) return kFailed;
  const bool identity = columns_identity(columns, rgb_width);
  nailrows::StridedShuffles shuffles;
  const uint32_t stride =
      nailrows::has_form(rows::strided_row_rgb) ? rows::strided_step(columns, rgb_width) : 0;
  if (stride != 0) rows::prepare_strided(columns[0], stride, &shuffles);

  const uint8_t* chroma = nv12 + luma_bytes;
  const double step = static_cast<double>(camera_height) / static_cast<double>(rgb_height);
  double position = step * 0.5;
  uint32_t previous_y = camera_height;  // no row yet
  for (uint32_t j = 0; j < rgb_height; ++j) {
    const uint32_t y = static_cast<uint32_t>(position);
    if (y >= camera_height) return kFailed;
    uint8_t* out = rgb + j * rgb_row_bytes;
    const uint8_t* luma_row = nv12 + y * row_stride;
    const uint8_t* chroma_row = chroma + (y / 2) * row_stride;
    if (y == previous_y) {  // enlarging: the same source row gives the same bytes
      rows::copy_row(out - rgb_row_bytes, out, rgb_row_bytes);
    } else if (identity) {
      rows::nv12_row_rgb(luma_row, chroma_row, out, rgb_width);
    } else if (stride != 0) {
      rows::strided_row_rgb(luma_row, chroma_row, shuffles, camera_width, columns, out, rgb_width);
    } else {
      rows::sampled_row_rgb(luma_row, chroma_row, columns, out, rgb_width);
    }
    previous_y = y;
    position += step;
  }
  return kSuccess;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size, uint32_t camera_width,
                                 uint32_t camera_height, uint32_t row_stride, uint8_t* rgb,
                                 uint32_t capacity, uint32_t rgb_width, uint32_t rgb_height) {
  return convert_nv12(nv12, nv12_size, camera_width, camera_height, row_stride, rgb, capacity,
                      rgb_width, rgb_height);
}

}  // extern "C"
