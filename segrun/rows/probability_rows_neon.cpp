// NEON forms of the probability rows for ARMv7-A.
//
// The mask is the integer compare q >= lowest_marked (probability_rows.cpp
// gives the argument). The confidence depends on d = q - zero_point alone,
// which lies in 0..255 for every value present (p >= 0). Where one 16-bit
// multiplier m gives every such d's byte as (d * m) >> 16, checked per call
// against the plain arithmetic for each d that can occur, the loop is
// integer only; otherwise it converts and multiplies in single precision.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// The plain form's confidence byte of d, in the VFP (IEEE) unit.
inline uint32_t confidence_of(int32_t d, float scale) {
  const float p = static_cast<float>(d) * scale;
  return static_cast<uint8_t>(p * 255.0f);
}

// Whether (d * m) >> 16 is the confidence of every d that can occur: those
// of the int8 values (d from -128 - zero_point to 127 - zero_point) with a
// probability in 0..1. p grows with d, so the walk stops at the first p > 1.
bool multiplier_exact(int32_t zero_point, float scale, uint32_t m) {
  const int32_t first = -128 - zero_point > 0 ? -128 - zero_point : 0;
  for (int32_t d = first; d <= 127 - zero_point; ++d) {
    if (static_cast<float>(d) * scale > 1.0f) break;
    if (((static_cast<uint32_t>(d) * m) >> 16) != confidence_of(d, scale)) return false;
  }
  return true;
}

// A multiplier for the integer loop, or 0 when none of the two next to
// scale * 255 * 2^16 gives every byte exactly.
uint32_t confidence_multiplier(int32_t zero_point, float scale) {
  const double exact = static_cast<double>(scale) * 255.0 * 65536.0;
  if (!(exact >= 1.0 && exact < 65535.0)) return 0;
  const uint32_t below = static_cast<uint32_t>(exact);
  for (uint32_t m = below; m <= below + 1; ++m)
    if (multiplier_exact(zero_point, scale, m)) return m;
  return 0;
}

struct MaskCompare {
  int8x16_t threshold;
  uint8x16_t one;  // 0 when no value is marked (lowest_marked 128)
};

inline MaskCompare mask_compare(int32_t lowest_marked) {
  const bool any = lowest_marked <= 127;
  return {vdupq_n_s8(static_cast<int8_t>(any ? lowest_marked : 127)), vdupq_n_u8(any ? 1 : 0)};
}

inline uint8x16_t mask_bytes(int8x16_t q, const MaskCompare& c) {
  return vandq_u8(vcgeq_s8(q, c.threshold), c.one);
}

// 32 values a step, mask and confidence each stored as one register list.
// GCC spends twice the instructions on the same loop in intrinsics
// (address arithmetic and d-register moves).
void dequantise_integer(const int8_t* quantised, uint32_t count, int32_t zero_point, uint32_t m,
                        int32_t lowest_marked, const MaskCompare& compare, uint8_t* mask,
                        uint8_t* confidence) {
  const uint8x16_t zp = vdupq_n_u8(static_cast<uint8_t>(zero_point));
  const uint8x8_t m_hi = vdup_n_u8(static_cast<uint8_t>(m >> 8));
  const uint8x8_t m_lo = vdup_n_u8(static_cast<uint8_t>(m));
  uint32_t blocks = count / 32;
  const uint32_t done = blocks * 32;
  if (blocks != 0 && (m & 0xFFu) == 0) {  // m = 256 * m_hi: one product per lane
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d3}, [%[in]]!\n\t"
        "vcge.s8 q2, q0, %q[threshold]\n\t"
        "vcge.s8 q3, q1, %q[threshold]\n\t"
        "vsub.i8 q0, q0, %q[zp]\n\t"
        "vsub.i8 q1, q1, %q[zp]\n\t"
        "vand q2, q2, %q[one]\n\t"
        "vand q3, q3, %q[one]\n\t"
        "vmull.u8 q8, d0, %P[m_hi]\n\t"
        "vmull.u8 q9, d1, %P[m_hi]\n\t"
        "vmull.u8 q10, d2, %P[m_hi]\n\t"
        "vmull.u8 q11, d3, %P[m_hi]\n\t"
        "vst1.8 {d4-d7}, [%[mask]]!\n\t"
        "vshrn.i16 d0, q8, #8\n\t"
        "vshrn.i16 d1, q9, #8\n\t"
        "vshrn.i16 d2, q10, #8\n\t"
        "vshrn.i16 d3, q11, #8\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst1.8 {d0-d3}, [%[confidence]]!\n\t"
        "bne 1b\n\t"
        : [in] "+r"(quantised), [mask] "+r"(mask), [confidence] "+r"(confidence),
          [blocks] "+r"(blocks)
        : [threshold] "w"(compare.threshold), [zp] "w"(zp), [one] "w"(compare.one), [m_hi] "w"(m_hi)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
          "d22", "d23", "cc", "memory");
  } else if (blocks != 0) {
    // (d * m) >> 16 as (d * m_hi + ((d * m_lo) >> 8)) >> 8: the inner floor
    // drops only a fraction below the outer one's unit.
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d3}, [%[in]]!\n\t"
        "vcge.s8 q2, q0, %q[threshold]\n\t"
        "vcge.s8 q3, q1, %q[threshold]\n\t"
        "vsub.i8 q0, q0, %q[zp]\n\t"
        "vsub.i8 q1, q1, %q[zp]\n\t"
        "vand q2, q2, %q[one]\n\t"
        "vand q3, q3, %q[one]\n\t"
        "vmull.u8 q8, d0, %P[m_hi]\n\t"
        "vmull.u8 q12, d0, %P[m_lo]\n\t"
        "vmull.u8 q9, d1, %P[m_hi]\n\t"
        "vmull.u8 q13, d1, %P[m_lo]\n\t"
        "vmull.u8 q10, d2, %P[m_hi]\n\t"
        "vmull.u8 q14, d2, %P[m_lo]\n\t"
        "vmull.u8 q11, d3, %P[m_hi]\n\t"
        "vmull.u8 q15, d3, %P[m_lo]\n\t"
        "vst1.8 {d4-d7}, [%[mask]]!\n\t"
        "vsra.u16 q8, q12, #8\n\t"
        "vsra.u16 q9, q13, #8\n\t"
        "vsra.u16 q10, q14, #8\n\t"
        "vsra.u16 q11, q15, #8\n\t"
        "vshrn.i16 d0, q8, #8\n\t"
        "vshrn.i16 d1, q9, #8\n\t"
        "vshrn.i16 d2, q10, #8\n\t"
        "vshrn.i16 d3, q11, #8\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst1.8 {d0-d3}, [%[confidence]]!\n\t"
        "bne 1b\n\t"
        : [in] "+r"(quantised), [mask] "+r"(mask), [confidence] "+r"(confidence),
          [blocks] "+r"(blocks)
        : [threshold] "w"(compare.threshold), [zp] "w"(zp), [one] "w"(compare.one),
          [m_hi] "w"(m_hi), [m_lo] "w"(m_lo)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
          "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31", "cc", "memory");
  }
  for (uint32_t i = 0; i < count - done; ++i) {
    const int32_t q = quantised[i];
    mask[i] = q >= lowest_marked ? 1 : 0;
    confidence[i] = static_cast<uint8_t>((static_cast<uint32_t>(q - zero_point) * m) >> 16);
  }
}

// NEON arithmetic flushes subnormal operands and results to zero but is
// otherwise IEEE single precision with round to nearest. With a normal scale
// and |q - zero_point| >= 1, |p| >= scale is normal, and p * 255 is too, so
// no subnormal arises and each lane gives the plain loop's bits; a
// subnormal scale takes the plain loop.
void dequantise_float(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                      int32_t lowest_marked, const MaskCompare& compare, uint8_t* mask,
                      uint8_t* confidence) {
  if (!(scale >= 1.17549435e-38f)) {  // FLT_MIN, the smallest normal float
    plain::dequantise_row(quantised, count, zero_point, scale, lowest_marked, mask, confidence);
    return;
  }
  const int16x8_t zp = vdupq_n_s16(static_cast<int16_t>(zero_point));
  const float32x4_t k255 = vdupq_n_f32(255.0f);
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const int8x16_t q = vld1q_s8(quantised + i);
    const int16x8_t d[2] = {vsubq_s16(vmovl_s8(vget_low_s8(q)), zp),
                            vsubq_s16(vmovl_s8(vget_high_s8(q)), zp)};
    uint16x4_t c16[4];
    for (int k = 0; k < 4; ++k) {
      const int16x4_t part = k & 1 ? vget_high_s16(d[k >> 1]) : vget_low_s16(d[k >> 1]);
      const float32x4_t p = vmulq_n_f32(vcvtq_f32_s32(vmovl_s16(part)), scale);
      c16[k] = vmovn_u32(vcvtq_u32_f32(vmulq_f32(p, k255)));
    }
    vst1q_u8(mask + i, mask_bytes(q, compare));
    vst1q_u8(confidence + i, vcombine_u8(vmovn_u16(vcombine_u16(c16[0], c16[1])),
                                         vmovn_u16(vcombine_u16(c16[2], c16[3]))));
  }
  plain::dequantise_row(quantised + i, count - i, zero_point, scale, lowest_marked, mask + i,
                        confidence + i);
}

}  // namespace

void int8_range(const int8_t* values, uint32_t count, int8_t* lowest, int8_t* highest) {
  if (count < 32) {
    plain::int8_range(values, count, lowest, highest);
    return;
  }
  // Minimum and maximum lane by lane over 32 values a step; the last step
  // ends at count (it may overlap the one before, which changes neither).
  int8x16_t low0 = vld1q_s8(values), low1 = vld1q_s8(values + 16);
  int8x16_t high0 = low0, high1 = low1;
  const int8_t* last = values + count - 32;
  uint32_t blocks = count / 32;
  __asm__ volatile(
      "1:\n\t"
      "vld1.8 {d0-d3}, [%[in]]!\n\t"
      "subs %[blocks], %[blocks], #1\n\t"
      "vmin.s8 %q[low0], %q[low0], q0\n\t"
      "vmin.s8 %q[low1], %q[low1], q1\n\t"
      "vmax.s8 %q[high0], %q[high0], q0\n\t"
      "vmax.s8 %q[high1], %q[high1], q1\n\t"
      "bne 1b\n\t"
      : [in] "+r"(values), [blocks] "+r"(blocks), [low0] "+w"(low0), [low1] "+w"(low1),
        [high0] "+w"(high0), [high1] "+w"(high1)
      :
      : "d0", "d1", "d2", "d3", "cc", "memory");
  if (count % 32 != 0) {
    const int8x16_t a = vld1q_s8(last), b = vld1q_s8(last + 16);
    low0 = vminq_s8(low0, a);
    low1 = vminq_s8(low1, b);
    high0 = vmaxq_s8(high0, a);
    high1 = vmaxq_s8(high1, b);
  }
  const int8x16_t low = vminq_s8(low0, low1), high = vmaxq_s8(high0, high1);
  int8x8_t l = vpmin_s8(vget_low_s8(low), vget_high_s8(low));
  int8x8_t h = vpmax_s8(vget_low_s8(high), vget_high_s8(high));
  l = vpmin_s8(l, l);
  h = vpmax_s8(h, h);
  l = vpmin_s8(l, l);
  h = vpmax_s8(h, h);
  l = vpmin_s8(l, l);
  h = vpmax_s8(h, h);
  *lowest = vget_lane_s8(l, 0);
  *highest = vget_lane_s8(h, 0);
}

void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                    int32_t lowest_marked, uint8_t* mask, uint8_t* confidence) {
  const MaskCompare compare = mask_compare(lowest_marked);
  const uint32_t m = confidence_multiplier(zero_point, scale);
  if (m != 0)
    dequantise_integer(quantised, count, zero_point, m, lowest_marked, compare, mask, confidence);
  else
    dequantise_float(quantised, count, zero_point, scale, lowest_marked, compare, mask, confidence);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
