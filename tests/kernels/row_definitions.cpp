// Every kernel as the simplest loop that states its contract
// (rows/row_kernels.h), one output byte at a time. The plain forms work on
// words, in pairs and in passes; the kernel test holds them to these, in
// every build, as it holds the SIMD forms to the plain ones.
#include "row_sets.h"

namespace nailtest {
namespace definitions {
namespace {

uint8_t bt601_byte(int32_t s) {
  if (s < 0) return 0;
  const int32_t v = (s + 128) / 256;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

void bt601_pixel(int32_t y, int32_t u, int32_t v, uint8_t* out) {
  const int32_t c = y - 16 < 0 ? 0 : y - 16, d = u - 128, e = v - 128;
  out[0] = bt601_byte(298 * c + 409 * e);
  out[1] = bt601_byte(298 * c - 100 * d - 208 * e);
  out[2] = bt601_byte(298 * c + 516 * d);
}

uint8_t low(uint8_t a, uint8_t b) { return a < b ? a : b; }
uint8_t premasked(uint8_t mask, uint8_t confidence) {
  return static_cast<uint8_t>(confidence & (0u - mask));
}

void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma, uint8_t* rgb, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x)
    bt601_pixel(luma[x], chroma[x & ~1u], chroma[(x & ~1u) + 1], rgb + 3 * x);
}

void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                     uint8_t* rgb, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = columns[i];
    bt601_pixel(luma[x], chroma[x & ~1u], chroma[(x & ~1u) + 1], rgb + 3 * i);
  }
}

void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
}

void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
  for (uint32_t i = width; i < width * (copies + 1); ++i) row[i] = row[i % width];
}

void int8_range(const int8_t* values, uint32_t count, int8_t* lowest, int8_t* highest) {
  *lowest = values[0];
  *highest = values[0];
  for (uint32_t i = 1; i < count; ++i) {
    if (values[i] < *lowest) *lowest = values[i];
    if (values[i] > *highest) *highest = values[i];
  }
}

void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                    int32_t, uint8_t* mask, uint8_t* confidence) {
  for (uint32_t i = 0; i < count; ++i) {
    const float p = static_cast<float>(quantised[i] - zero_point) * scale;
    mask[i] = p >= 0.5f ? 1 : 0;
    confidence[i] = static_cast<uint8_t>(p * 255.0f);
  }
}

bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[i] > 1) return false;
  return true;
}

void cover_row_premask(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                       uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t m = mask[i];
    to_confidence[i] = premasked(m, confidence[i]);
    to_mask[i] = m;
  }
}

void cover_row_min2(const uint8_t* first_mask, const uint8_t* first_confidence,
                    const uint8_t* second_mask, const uint8_t* second_confidence, uint8_t* to_mask,
                    uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    to_mask[i] = low(first_mask[i], second_mask[i]);
    to_confidence[i] = low(first_confidence[i], second_confidence[i]);
  }
}

void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence, uint32_t stride,
                          uint32_t rows, uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t m = 255, c = 255;
    for (uint32_t r = 0; r < rows; ++r) {
      m = low(m, mask[r * stride + i]);
      c = low(c, confidence[r * stride + i]);
    }
    to_mask[i] = m;
    to_confidence[i] = premasked(m, c);
  }
}

void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor, uint8_t* out) {
  for (uint32_t i = 0; i < count * factor; ++i) out[i] = in[i / factor];
}

void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  for (uint32_t i = 0; i + span <= count; ++i)
    for (uint32_t k = 1; k < span; ++k) row[i] = low(row[i], row[i + k]);
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  for (uint32_t i = 0; i + offset < count; ++i) row[i] = low(row[i], row[i + offset]);
}

void pick_every(const uint8_t* mask, const uint8_t* confidence, uint32_t step, uint8_t* to_mask,
                uint8_t* to_confidence, uint32_t count) {
  for (uint32_t x = 0; x < count; ++x) {
    to_mask[x] = mask[step * x];
    to_confidence[x] = confidence[step * x];
  }
}

}  // namespace

// Deciding whether a table steps evenly is no row kernel: plain's serves.
using nailrows::plain::prepare_strided;
using nailrows::plain::strided_step;
// The shortcuts are defined by the longer way that they replace (the
// sampled row, the two passes), as in plain: no forms of their own.
using nailrows::plain::block_min;
using nailrows::plain::strided_row_rgb;

}  // namespace definitions

const RowSet& definition_set() {
  static const RowSet set = NAIL_ROW_SET(definitions, "definitions");
  return set;
}

}  // namespace nailtest
