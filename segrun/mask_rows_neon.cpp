// NEON forms of the probability and cover row kernels for ARMv7-A.
#include "pixels_rows.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace {

// 0 - m per byte (0x00 or 0xFF for mask bytes 0 and 1).
inline uint8x16_t vnegq_s8_as_u8(uint8x16_t m) {
  return vreinterpretq_u8_s8(vnegq_s8(vreinterpretq_s8_u8(m)));
}

}  // namespace

// ---------------------------------------------------------- mask to camera

// Loads come before stores, so the outputs may be the inputs; widening reads
// bytes at i + offset or later, which still hold the old minima.
void cover_row_premask_neon(const uint8_t* mask, const uint8_t* confidence,
                            uint8_t* to_mask, uint8_t* to_confidence,
                            uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t m = vld1q_u8(mask + i);
    const uint8x16_t c = vld1q_u8(confidence + i);
    vst1q_u8(to_mask + i, m);
    vst1q_u8(to_confidence + i, vandq_u8(c, vnegq_s8_as_u8(m)));
  }
  cover_row_premask_plain(mask + i, confidence + i, to_mask + i, to_confidence + i,
                          count - i);
}

void window_min_widen_neon(uint8_t* row, uint32_t count, uint32_t offset) {
  if (offset >= count) return;
  const uint32_t end = count - offset;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16)
    vst1q_u8(row + i, vminq_u8(vld1q_u8(row + i), vld1q_u8(row + i + offset)));
  window_min_widen_plain(row + i, count - i, offset);
}

void cover_rows_premasked_neon(const uint8_t* mask, const uint8_t* confidence,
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
  cover_rows_premasked_plain(mask + i, confidence + i, stride, rows, to_mask + i,
                             to_confidence + i, count - i);
}

void window_min_span_neon(uint8_t* row, uint32_t count, uint32_t span) {
  if (span > count) return;
  const uint32_t end = count - span + 1;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16) {
    uint8x16_t low = vld1q_u8(row + i);
    for (uint32_t k = 1; k < span; ++k) low = vminq_u8(low, vld1q_u8(row + i + k));
    vst1q_u8(row + i, low);
  }
  window_min_span_plain(row + i, count - i, span);
}

void repeat_bytes_neon(const uint8_t* in, uint32_t count, uint32_t factor,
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
    repeat_bytes_plain(in, count, factor, out);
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
  repeat_bytes_plain(in + c, count - c, factor, out + factor * c);
}

// ------------------------------------------------------- probability mask

// NEON arithmetic flushes subnormal operands and results to zero but is
// otherwise IEEE single precision with round to nearest. With a normal scale
// and |q - zero_point| >= 1, |p| >= scale is normal, and p * 255 is too, so
// no subnormal arises and each lane gives the plain loop's bits; a
// subnormal scale takes the plain loop.
void dequantise_row_neon(const int8_t* quantised, uint32_t count,
                         int32_t zero_point, float scale, uint8_t* mask,
                         uint8_t* confidence) {
  if (!(scale >= 1.17549435e-38f)) {  // FLT_MIN, the smallest normal float
    dequantise_row_plain(quantised, count, zero_point, scale, mask, confidence);
    return;
  }
  const int16x8_t zp = vdupq_n_s16(static_cast<int16_t>(zero_point));
  const float32x4_t half = vdupq_n_f32(0.5f);
  const float32x4_t k255 = vdupq_n_f32(255.0f);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int8x16_t q = vld1q_s8(quantised + i);
    const int16x8_t d[2] = {vsubq_s16(vmovl_s8(vget_low_s8(q)), zp),
                            vsubq_s16(vmovl_s8(vget_high_s8(q)), zp)};
    uint16x4_t m16[4];
    uint16x4_t c16[4];
    for (int k = 0; k < 4; ++k) {
      const int16x4_t part = k & 1 ? vget_high_s16(d[k >> 1]) : vget_low_s16(d[k >> 1]);
      const float32x4_t p = vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(part)), scale);
      m16[k] = vmovn_u32(vshrq_n_u32(vcgeq_f32(p, half), 31));
      c16[k] = vmovn_u32(vcvtq_u32_f32(vmulq_f32(p, k255)));
    }
    vst1q_u8(mask + i, vcombine_u8(vmovn_u16(vcombine_u16(m16[0], m16[1])),
                                   vmovn_u16(vcombine_u16(m16[2], m16[3]))));
    vst1q_u8(confidence + i, vcombine_u8(vmovn_u16(vcombine_u16(c16[0], c16[1])),
                                         vmovn_u16(vcombine_u16(c16[2], c16[3]))));
  }
  dequantise_row_plain(quantised + i, count - i, zero_point, scale, mask + i,
                       confidence + i);
}

}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
