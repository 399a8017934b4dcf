// NEON forms of the NV12 rows for ARMv7-A. They use the exact 16-bit
// decomposition of the BT.601 sums given beside the plain forms
// (nv12_rows.cpp): each byte is base + ((42C + t + 128) >> 8), saturated by
// a signed to unsigned narrowing.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

struct Chroma {
  int16x8_t e, d2, tr, tg, tb;
};

inline Chroma chroma_terms(uint8x8_t u, uint8x8_t v) {
  const int16x8_t k128 = vdupq_n_s16(128);
  const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(u)), k128);
  const int16x8_t e = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(v)), k128);
  Chroma t;
  t.e = e;
  t.d2 = vaddq_s16(d, d);
  t.tr = vmlaq_n_s16(k128, e, 153);
  t.tg = vmlsq_n_s16(vmlaq_n_s16(k128, e, 48), d, 100);
  t.tb = vaddq_s16(vshlq_n_s16(d, 2), k128);
  return t;
}

// R, G, B bytes of 8 pixels whose C = max(Y - 16, 0) is c.
inline uint8x8x3_t bt601_bytes(uint8x8_t c8, const Chroma& t) {
  const int16x8_t c = vreinterpretq_s16_u16(vmovl_u8(c8));
  const int16x8_t c42 = vmulq_n_s16(c, 42);
  uint8x8x3_t out;
  out.val[0] = vqmovun_s16(vaddq_s16(vaddq_s16(c, t.e), vshrq_n_s16(vaddq_s16(c42, t.tr), 8)));
  out.val[1] = vqmovun_s16(vaddq_s16(vsubq_s16(c, t.e), vshrq_n_s16(vaddq_s16(c42, t.tg), 8)));
  out.val[2] = vqmovun_s16(vaddq_s16(vaddq_s16(c, t.d2), vshrq_n_s16(vaddq_s16(c42, t.tb), 8)));
  return out;
}

// 16 pixels whose luma is y and whose chroma pairs are u, v (one per pixel).
inline void block16(uint8x16_t y, uint8x16_t u, uint8x16_t v, uint8_t* out) {
  const uint8x16_t c = vqsubq_u8(y, vdupq_n_u8(16));
  const uint8x8x3_t lo = bt601_bytes(vget_low_u8(c), chroma_terms(vget_low_u8(u), vget_low_u8(v)));
  const uint8x8x3_t hi = bt601_bytes(vget_high_u8(c), chroma_terms(vget_high_u8(u), vget_high_u8(v)));
  uint8x16x3_t rgb;
  for (int k = 0; k < 3; ++k) rgb.val[k] = vcombine_u8(lo.val[k], hi.val[k]);
  vst3q_u8(out, rgb);
}

}  // namespace

void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma,
                  uint8_t* rgb, uint32_t width) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    // 8 pairs serve 16 pixels: double each U and each V.
    const uint8x8x2_t pairs = vld2_u8(chroma + x);
    const uint8x8x2_t u = vzip_u8(pairs.val[0], pairs.val[0]);
    const uint8x8x2_t v = vzip_u8(pairs.val[1], pairs.val[1]);
    block16(vld1q_u8(luma + x), vcombine_u8(u.val[0], u.val[1]),
            vcombine_u8(v.val[0], v.val[1]), rgb + 3 * x);
  }
  plain::nv12_row_rgb(luma + x, chroma + x, rgb + 3 * x, width - x);
}

void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma,
                     const uint16_t* columns, uint8_t* rgb,
                     uint32_t count) {
  // Gathered a chunk at a time, then converted 16 pixels at a time.
  constexpr uint32_t kChunk = 64;
  uint8_t y[kChunk];
  uint8_t uv[2 * kChunk];
  uint32_t i = 0;
  while (count - i >= 16) {
    const uint32_t n = count - i < kChunk ? (count - i) & ~15u : kChunk;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t x = columns[i + k];
      y[k] = luma[x];
      __builtin_memcpy(uv + 2 * k, chroma + (x & ~1u), 2);
    }
    for (uint32_t k = 0; k < n; k += 16) {
      const uint8x16x2_t pairs = vld2q_u8(uv + 2 * k);
      block16(vld1q_u8(y + k), pairs.val[0], pairs.val[1], rgb + 3 * (i + k));
    }
    i += n;
  }
  plain::sampled_row_rgb(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
