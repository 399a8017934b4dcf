// The three stateless transforms of a frame: NV12 to packed RGB, quantised
// model output to mask and confidence, and model grid to camera grid.
// No allocation, no calls beyond what the compiler inlines.
#include "segrun.h"

namespace {

constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxRowStride = 16384;
constexpr uint32_t kMaxCount = kMaxSide * kMaxSide;

// ---------------------------------------------------------------- NV12 to RGB

// Byte of a BT.601 fixed-point sum: negative sums give 0, others round half
// up and saturate at 255.
inline uint8_t fixed_to_byte(int32_t sum) {
  if (sum < 0) return 0;
  const int32_t value = (sum + 128) >> 8;
  return value > 255 ? uint8_t{255} : static_cast<uint8_t>(value);
}

inline void convert_pixel(int32_t y, int32_t u, int32_t v, uint8_t* out) {
  const int32_t c = y < 16 ? 0 : y - 16;  // luma below 16 counts as 16
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  out[0] = fixed_to_byte(298 * c + 409 * e);
  out[1] = fixed_to_byte(298 * c - 100 * d - 208 * e);
  out[2] = fixed_to_byte(298 * c + 516 * d);
}

// Source index of every target column. The position is carried by repeated
// double-precision addition, not recomputed from the column number: where an
// exact centre is a whole number the sum may land just below it, and that is
// the column taken. False when an index reaches the source width (a guard
// that accepted arguments never trip).
bool build_column_table(uint32_t camera_width, uint32_t rgb_width,
                        uint16_t* columns) {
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

void convert_row(const uint8_t* luma_row, const uint8_t* chroma_row,
                 const uint16_t* columns, uint32_t rgb_width, uint8_t* out) {
  for (uint32_t i = 0; i < rgb_width; ++i) {
    const uint32_t x = columns[i];
    const uint8_t* pair = chroma_row + (x & ~1u);
    convert_pixel(luma_row[x], pair[0], pair[1], out + 3 * i);
  }
}

bool nv12_arguments_valid(const uint8_t* nv12, uint32_t camera_width,
                          uint32_t camera_height, uint32_t row_stride,
                          const uint8_t* rgb, uint32_t rgb_width,
                          uint32_t rgb_height) {
  if (rgb == nullptr || nv12 == nullptr) return false;
  if (camera_width < 2 || camera_width > kMaxSide) return false;
  if (camera_height < 2 || camera_height > kMaxSide) return false;
  if ((camera_width & 1u) != 0 || (camera_height & 1u) != 0) return false;
  if (row_stride > kMaxRowStride || camera_width > row_stride) return false;
  if (rgb_width < 1 || rgb_width > kMaxSide) return false;
  if (rgb_height < 1 || rgb_height > kMaxSide) return false;
  return true;
}

int32_t convert_nv12(const uint8_t* nv12, uint32_t nv12_size,
                     uint32_t camera_width, uint32_t camera_height,
                     uint32_t row_stride, uint8_t* rgb, uint32_t capacity,
                     uint32_t rgb_width, uint32_t rgb_height) {
  if (!nv12_arguments_valid(nv12, camera_width, camera_height, row_stride, rgb,
                            rgb_width, rgb_height))
    return -1;
  const uint32_t luma_bytes = row_stride * camera_height;
  if (luma_bytes + luma_bytes / 2 > nv12_size) return -2;
  const uint32_t rgb_row_bytes = rgb_width * 3;
  if (rgb_row_bytes * rgb_height > capacity) return -2;

  uint16_t columns[kMaxSide];
  if (!build_column_table(camera_width, rgb_width, columns)) return -2;

  const uint8_t* chroma = nv12 + luma_bytes;
  const double step = static_cast<double>(camera_height) / static_cast<double>(rgb_height);
  double position = step * 0.5;
  for (uint32_t j = 0; j < rgb_height; ++j) {
    const uint32_t y = static_cast<uint32_t>(position);
    if (y >= camera_height) return -2;
    convert_row(nv12 + y * row_stride, chroma + (y / 2) * row_stride, columns,
                rgb_width, rgb + j * rgb_row_bytes);
    position += step;
  }
  return 0;
}

// ----------------------------------------------------------- probability mask

inline bool is_finite(float value) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

// One single-precision multiplication of an exact difference; both passes
// call this, so both see the same value.
inline float dequantise(int8_t quantised, int32_t zero_point, float scale) {
  return static_cast<float>(static_cast<int32_t>(quantised) - zero_point) * scale;
}

// NaN fails both comparisons and the infinities fail one, so this is also
// the finiteness test.
inline bool is_probability(float p) { return p >= 0.0f && p <= 1.0f; }

int32_t probability_mask(const int8_t* quantised, uint32_t count,
                         int32_t zero_point, float scale, uint8_t* mask,
                         uint8_t* confidence, uint32_t capacity) {
  if (mask == nullptr || quantised == nullptr) return -1;
  if (confidence == nullptr || count == 0 || count > kMaxCount) return -1;
  if (count > capacity) return -1;
  if (!is_finite(scale)) return -1;
  if (!(scale > 0.0f)) return -1;
  if (zero_point < -128 || zero_point > 127) return -1;

  for (uint32_t i = 0; i < count; ++i)
    if (!is_probability(dequantise(quantised[i], zero_point, scale))) return -2;

  for (uint32_t i = 0; i < count; ++i) {
    const float p = dequantise(quantised[i], zero_point, scale);
    mask[i] = p >= 0.5f ? 1 : 0;  // decided on p, never on the confidence byte
    confidence[i] = static_cast<uint8_t>(p * 255.0f);
  }
  return 0;
}

// ------------------------------------------------------------ mask to camera

bool side_valid(uint32_t side) { return side >= 1 && side <= kMaxSide; }

bool mask_is_binary(const uint8_t* mask, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (mask[i] > 1) return false;
  return true;
}

// Cover rule: the camera pixel is marked only when every cell under its
// footprint is, and then takes the lowest confidence of those cells.
int32_t mask_to_camera(const uint8_t* mask, const uint8_t* confidence,
                       uint32_t count, uint32_t mask_width, uint32_t mask_height,
                       uint8_t* camera_mask, uint8_t* camera_confidence,
                       uint32_t capacity, uint32_t camera_width,
                       uint32_t camera_height) {
  if (mask == nullptr || confidence == nullptr) return -1;
  if (camera_mask == nullptr || camera_confidence == nullptr) return -1;
  if (!side_valid(mask_width) || !side_valid(mask_height)) return -1;
  if (!side_valid(camera_width) || !side_valid(camera_height)) return -1;
  if (count != mask_width * mask_height) return -1;
  if (camera_width * camera_height > capacity) return -1;
  if (!mask_is_binary(mask, count)) return -2;

  for (uint32_t y = 0; y < camera_height; ++y) {
    const uint32_t y0 = (y * mask_height) / camera_height;
    const uint32_t y1 = ((y + 1) * mask_height + camera_height - 1) / camera_height;
    for (uint32_t x = 0; x < camera_width; ++x) {
      const uint32_t x0 = (x * mask_width) / camera_width;
      const uint32_t x1 = ((x + 1) * mask_width + camera_width - 1) / camera_width;
      uint8_t all_marked = 1;
      uint8_t lowest = 255;
      for (uint32_t r = y0; r < y1; ++r) {
        for (uint32_t c = x0; c < x1; ++c) {
          const uint32_t cell = r * mask_width + c;
          all_marked &= mask[cell];
          if (confidence[cell] < lowest) lowest = confidence[cell];
        }
      }
      const uint32_t pixel = y * camera_width + x;
      camera_mask[pixel] = all_marked;
      camera_confidence[pixel] = all_marked ? lowest : 0;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

SEGRUN_API int32_t nail_nv12_rgb(const uint8_t* nv12, uint32_t nv12_size,
                                 uint32_t camera_width, uint32_t camera_height,
                                 uint32_t row_stride, uint8_t* rgb,
                                 uint32_t capacity, uint32_t rgb_width,
                                 uint32_t rgb_height) {
  return convert_nv12(nv12, nv12_size, camera_width, camera_height, row_stride,
                      rgb, capacity, rgb_width, rgb_height);
}

SEGRUN_API int32_t nail_probability_mask(const int8_t* quantised, uint32_t count,
                                         int32_t zero_point, float scale,
                                         uint8_t* mask, uint8_t* confidence,
                                         uint32_t capacity) {
  return probability_mask(quantised, count, zero_point, scale, mask, confidence,
                          capacity);
}

SEGRUN_API int32_t nail_mask_to_camera(const uint8_t* mask,
                                       const uint8_t* confidence, uint32_t count,
                                       uint32_t mask_width, uint32_t mask_height,
                                       uint8_t* camera_mask,
                                       uint8_t* camera_confidence,
                                       uint32_t capacity, uint32_t camera_width,
                                       uint32_t camera_height) {
  return mask_to_camera(mask, confidence, count, mask_width, mask_height,
                        camera_mask, camera_confidence, capacity, camera_width,
                        camera_height);
}

}  // extern "C"
