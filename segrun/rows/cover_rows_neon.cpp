// NEON forms of the cover rows for ARMv7-A.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// 0 - m per byte (0x00 or 0xFF for mask bytes 0 and 1).
inline uint8x16_t vnegq_s8_as_u8(uint8x16_t m) {
  return vreinterpretq_u8_s8(vnegq_s8(vreinterpretq_s8_u8(m)));
}

}  // namespace

// Loads come before stores, so the outputs may be the inputs; widening reads
// bytes at i + offset or later, which still hold the old minima.
void cover_row_premask(const uint8_t* mask, const uint8_t* confidence,
                       uint8_t* to_mask, uint8_t* to_confidence,
                       uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t m = vld1q_u8(mask + i);
    const uint8x16_t c = vld1q_u8(confidence + i);
    vst1q_u8(to_mask + i, m);
    vst1q_u8(to_confidence + i, vandq_u8(c, vnegq_s8_as_u8(m)));
  }
  plain::cover_row_premask(mask + i, confidence + i, to_mask + i, to_confidence + i,
                          count - i);
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  if (offset >= count) return;
  const uint32_t end = count - offset;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16)
    vst1q_u8(row + i, vminq_u8(vld1q_u8(row + i), vld1q_u8(row + i + offset)));
  plain::window_min_widen(row + i, count - i, offset);
}

void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence,
                          uint32_t stride, uint32_t rows, uint8_t* to_mask,
                          uint8_t* to_confidence, uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint8x16_t m = vld1q_u8(mask + i);
    uint8x16_t c = vld1q_u8(confidence + i);
    for (uint32_t r = 1; r < rows; ++r) {
      m = vminq_u8(m, vld1q_u8(mask + r * stride + i));
      c = vminq_u8(c, vld1q_u8(confidence + r * stride + i));
    }
    vst1q_u8(to_mask + i, m);
    vst1q_u8(to_confidence + i, vandq_u8(c, vnegq_s8_as_u8(m)));
  }
  plain::cover_rows_premasked(mask + i, confidence + i, stride, rows, to_mask + i,
                             to_confidence + i, count - i);
}

void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  if (span > count) return;
  const uint32_t end = count - span + 1;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16) {
    uint8x16_t low = vld1q_u8(row + i);
    for (uint32_t k = 1; k < span; ++k) low = vminq_u8(low, vld1q_u8(row + i + k));
    vst1q_u8(row + i, low);
  }
  plain::window_min_span(row + i, count - i, span);
}

void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor,
                  uint8_t* out) {
  // Factors 2^a and 3 * 2^a up to 24 go 16 bytes at a time: each factor 2
  // zips a vector with itself, and a factor 3 is a three-way interleaving
  // store of the same vector.
  uint32_t twos = 0, rest = factor;
  while (rest % 2 == 0) {
    rest /= 2;
    ++twos;
  }
  constexpr uint32_t kMaxStaged = 8;
  const uint32_t staged_count = 1u << twos;
  if ((rest != 1 && rest != 3) || staged_count > kMaxStaged || factor < 2) {
    plain::repeat_bytes(in, count, factor, out);
    return;
  }
  uint32_t c = 0;
  for (; c + 16 <= count; c += 16) {
    uint8x16_t staged[kMaxStaged];
    staged[0] = vld1q_u8(in + c);
    for (uint32_t n = 1; n < staged_count; n *= 2)
      for (uint32_t i = n; i-- > 0;) {  // backwards: read before reuse
        const uint8x16x2_t doubled = vzipq_u8(staged[i], staged[i]);
        staged[2 * i] = doubled.val[0];
        staged[2 * i + 1] = doubled.val[1];
      }
    uint8_t* block = out + factor * c;
    for (uint32_t i = 0; i < staged_count; ++i) {
      if (rest == 3) {
        const uint8x16x3_t three = {{staged[i], staged[i], staged[i]}};
        vst3q_u8(block + 48 * i, three);
      } else {
        vst1q_u8(block + 16 * i, staged[i]);
      }
    }
  }
  plain::repeat_bytes(in + c, count - c, factor, out + factor * c);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
