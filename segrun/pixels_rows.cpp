// Plain row kernels: the definitions the SIMD forms are held to, and the
// portable loops that the compiler vectorises as they stand.
#include "pixels_rows.h"

namespace nailrows {

// ------------------------------------------------------------ NV12 to RGB

void nv12_row_rgb_plain(const uint8_t* luma, const uint8_t* chroma,
                        uint8_t* rgb, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* pair = chroma + (x & ~1u);
    bt601_pixel(luma[x], pair[0], pair[1], rgb + 3 * x);
  }
}

void sampled_row_rgb_plain(const uint8_t* luma, const uint8_t* chroma,
                           const uint16_t* columns, uint8_t* rgb,
                           uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = columns[i];
    const uint8_t* pair = chroma + (x & ~1u);
    bt601_pixel(luma[x], pair[0], pair[1], rgb + 3 * i);
  }
}

void prepare_strided(uint32_t first, uint32_t step, StridedShuffles* s) {
  s->step = step;
  s->luma_windows = (15 * step + 1 + 15) / 16;
  // Chroma pair of pixel j of 8, relative to that of pixel 0: its column
  // with the lowest bit cleared. The parity pattern repeats every 8 pixels.
  uint32_t pair_offset[8];
  for (uint32_t j = 0; j < 8; ++j)
    pair_offset[j] = ((first + step * j) & ~1u) - (first & ~1u);
  s->chroma_windows = (pair_offset[7] + 2 + 15) / 16;
  for (uint32_t w = 0; w < kMaxStride; ++w)
    for (uint32_t t = 0; t < 16; ++t) {
      const int32_t luma_at = static_cast<int32_t>(step * t) - static_cast<int32_t>(16 * w);
      s->luma[w][t] = luma_at >= 0 && luma_at < 16 ? static_cast<int8_t>(luma_at) : int8_t{-128};
      const int32_t chroma_at =
          static_cast<int32_t>(pair_offset[t / 2] + (t & 1)) - static_cast<int32_t>(16 * w);
      s->chroma[w][t] =
          chroma_at >= 0 && chroma_at < 16 ? static_cast<int8_t>(chroma_at) : int8_t{-128};
    }
}

void copy_row_plain(const uint8_t* from, uint8_t* to, uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) __builtin_memcpy(to + i, from + i, 16);
  for (; i < count; ++i) to[i] = from[i];
}

void replicate_row_plain(uint8_t* row, uint32_t width, uint32_t copies) {
  for (uint32_t k = 1; k <= copies; ++k) copy_row_plain(row, row + k * width, width);
}

// ------------------------------------------------------- probability mask

void int8_range_plain(const int8_t* values, uint32_t count, int8_t* lowest,
                      int8_t* highest) {
  int8_t low = 127;
  int8_t high = -128;
  for (uint32_t i = 0; i < count; ++i) {
    low = values[i] < low ? values[i] : low;
    high = values[i] > high ? values[i] : high;
  }
  *lowest = low;
  *highest = high;
}

void dequantise_row_plain(const int8_t* quantised, uint32_t count,
                          int32_t zero_point, float scale, uint8_t* mask,
                          uint8_t* confidence) {
  for (uint32_t i = 0; i < count; ++i) {
    const float p =
        static_cast<float>(static_cast<int32_t>(quantised[i]) - zero_point) * scale;
    mask[i] = p >= 0.5f ? 1 : 0;  // decided on p, never on the confidence byte
    confidence[i] = static_cast<uint8_t>(p * 255.0f);
  }
}

// --------------------------------------------------------- mask to camera

bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  // Any byte above 1 has a bit above bit 0; OR-ing all of them keeps the
  // loop branch-free and vectorised.
  uint8_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) seen |= bytes[i];
  return (seen & 0xFEu) == 0;
}

inline uint8_t min_byte(uint8_t a, uint8_t b) { return b < a ? b : a; }

void cover_row_copy(const uint8_t* mask, const uint8_t* confidence,
                    uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  copy_row(mask, to_mask, count);
  copy_row(confidence, to_confidence, count);
}

void cover_row_premask_plain(const uint8_t* mask, const uint8_t* confidence,
                             uint8_t* to_mask, uint8_t* to_confidence,
                             uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t m = mask[i];
    to_confidence[i] = confidence[i] & static_cast<uint8_t>(0u - m);
    to_mask[i] = m;
  }
}

void cover_row_min2(const uint8_t* __restrict first_mask,
                    const uint8_t* __restrict first_confidence,
                    const uint8_t* __restrict second_mask,
                    const uint8_t* __restrict second_confidence,
                    uint8_t* __restrict to_mask,
                    uint8_t* __restrict to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    to_mask[i] = min_byte(first_mask[i], second_mask[i]);
    to_confidence[i] = min_byte(first_confidence[i], second_confidence[i]);
  }
}

void repeat_bytes_plain(const uint8_t* in, uint32_t count, uint32_t factor,
                        uint8_t* out) {
  const uint32_t total = count * factor;
  for (uint32_t c = 0; c < count; ++c) {
    const uint64_t pattern = in[c] * 0x0101010101010101ull;
    const uint32_t end = (c + 1) * factor;
    // 8-byte stores; where one reaches past this run the runs after it
    // overwrite the extra bytes, so only the end of the row is written
    // byte by byte.
    uint32_t at = c * factor;
    for (; at < end && at + 8 <= total; at += 8)
      __builtin_memcpy(out + at, &pattern, 8);
    for (; at < end; ++at) out[at] = in[c];
  }
}

void cover_rows_premasked_plain(const uint8_t* mask, const uint8_t* confidence,
                                uint32_t stride, uint32_t rows, uint8_t* to_mask,
                                uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t m = mask[i];
    uint8_t c = confidence[i];
    for (uint32_t r = 1; r < rows; ++r) {
      m = min_byte(m, mask[r * stride + i]);
      c = min_byte(c, confidence[r * stride + i]);
    }
    to_mask[i] = m;
    to_confidence[i] = c & static_cast<uint8_t>(0u - m);
  }
}

void window_min_span_plain(uint8_t* row, uint32_t count, uint32_t span) {
  // Forward order: every byte is read before it is written.
  for (uint32_t i = 0; i + span <= count; ++i) {
    uint8_t low = row[i];
    for (uint32_t k = 1; k < span; ++k) low = min_byte(low, row[i + k]);
    row[i] = low;
  }
}

void pick_every_plain(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                      uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  // Four picks per word store: stores, not loads, bound this loop.
  uint32_t x = 0;
  uint32_t at = 0;
  for (; x + 4 <= count; x += 4) {
    uint32_t m = 0;
    uint32_t c = 0;
    for (uint32_t k = 0; k < 4; ++k, at += step) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint32_t shift = 8 * (3 - k);
#else
      const uint32_t shift = 8 * k;
#endif
      m |= static_cast<uint32_t>(mask[at]) << shift;
      c |= static_cast<uint32_t>(confidence[at]) << shift;
    }
    __builtin_memcpy(to_mask + x, &m, 4);
    __builtin_memcpy(to_confidence + x, &c, 4);
  }
  for (; x < count; ++x, at += step) {
    to_mask[x] = mask[at];
    to_confidence[x] = confidence[at];
  }
}

void window_min_widen_plain(uint8_t* row, uint32_t count, uint32_t offset) {
  // Forward order: row[i + offset] is read before it is written.
  for (uint32_t i = 0; i + offset < count; ++i)
    row[i] = min_byte(row[i], row[i + offset]);
}

}  // namespace nailrows
