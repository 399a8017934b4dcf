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

void copy_row_plain(const uint8_t* from, uint8_t* to, uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) __builtin_memcpy(to + i, from + i, 16);
  for (; i < count; ++i) to[i] = from[i];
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

void cover_row_min(const uint8_t* __restrict mask,
                   const uint8_t* __restrict confidence,
                   uint8_t* __restrict to_mask,
                   uint8_t* __restrict to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    to_mask[i] = min_byte(to_mask[i], mask[i]);
    to_confidence[i] = min_byte(to_confidence[i], confidence[i]);
  }
}

void cover_row_premask(const uint8_t* mask, const uint8_t* confidence,
                       uint8_t* to_mask, uint8_t* to_confidence,
                       uint32_t count) {
  // 16 bytes at a time through locals, so that in-place use is plain and the
  // compiler still sees independent lanes.
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint8_t m[16];
    uint8_t c[16];
    __builtin_memcpy(m, mask + i, 16);
    __builtin_memcpy(c, confidence + i, 16);
    for (uint32_t k = 0; k < 16; ++k) c[k] &= static_cast<uint8_t>(0u - m[k]);
    __builtin_memcpy(to_mask + i, m, 16);
    __builtin_memcpy(to_confidence + i, c, 16);
  }
  for (; i < count; ++i) {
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

void window_min_double(uint8_t* row, uint32_t count, uint32_t half) {
  if (half >= count) return;
  const uint32_t end = count - half;
  uint32_t i = 0;
  // Each block reads its 16 bytes ahead before it writes: those bytes lie at
  // i + half or later, never below i, so they still hold the old minima.
  for (; i + 16 <= end; i += 16) {
    uint8_t ahead[16];
    uint8_t here[16];
    __builtin_memcpy(ahead, row + i + half, 16);
    __builtin_memcpy(here, row + i, 16);
    for (uint32_t k = 0; k < 16; ++k) here[k] = min_byte(here[k], ahead[k]);
    __builtin_memcpy(row + i, here, 16);
  }
  for (; i < end; ++i) row[i] = min_byte(row[i], row[i + half]);
}

}  // namespace nailrows
