// NEON forms of the row kernels for ARMv7-A. The NV12 rows use the exact
// 16-bit decomposition of the BT.601 sums described in pixels_rows_x86.cpp:
// each byte is base + ((42C + t + 128) >> 8), saturated by a signed to
// unsigned narrowing.
#include "pixels_rows.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace {

// 0 - m per byte (0x00 or 0xFF for mask bytes 0 and 1).
inline uint8x16_t vnegq_s8_as_u8(uint8x16_t m) {
  return vreinterpretq_u8_s8(vnegq_s8(vreinterpretq_s8_u8(m)));
}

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

void nv12_row_rgb_neon(const uint8_t* luma, const uint8_t* chroma,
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
  nv12_row_rgb_plain(luma + x, chroma + x, rgb + 3 * x, width - x);
}

void sampled_row_rgb_neon(const uint8_t* luma, const uint8_t* chroma,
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
  sampled_row_rgb_plain(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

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
