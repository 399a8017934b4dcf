// NEON forms of the probability rows for ARMv7-A.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {

// NEON arithmetic flushes subnormal operands and results to zero but is
// otherwise IEEE single precision with round to nearest. With a normal scale
// and |q - zero_point| >= 1, |p| >= scale is normal, and p * 255 is too, so
// no subnormal arises and each lane gives the plain loop's bits; a
// subnormal scale takes the plain loop.
void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point,
                    float scale, int32_t lowest_marked, uint8_t* mask,
                    uint8_t* confidence) {
  if (!(scale >= 1.17549435e-38f)) {  // FLT_MIN, the smallest normal float
    plain::dequantise_row(quantised, count, zero_point, scale, lowest_marked, mask,
                          confidence);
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
  plain::dequantise_row(quantised + i, count - i, zero_point, scale, lowest_marked,
                        mask + i, confidence + i);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
