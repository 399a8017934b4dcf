// NV12 to RGB rows, plain forms: the definitions the SIMD forms are held to.
//
// BT.601 limited range, one pixel: C = max(Y - 16, 0), D = U - 128,
// E = V - 128; each sum s becomes 0 when negative, else (s + 128) >> 8
// saturated at 255.
//
// The SIMD forms compute the same sums exactly in 16-bit lanes:
//   298C + 409E        = 256(C + E)  + 42C + 153E
//   298C - 100D - 208E = 256(C - E)  + 42C - 100D + 48E
//   298C + 516D        = 256(C + 2D) + 42C + 4D
// and floor((256m + z) / 256) = m + (z >> 8) with an arithmetic shift, so
// each byte is m + ((42C + t + 128) >> 8), saturated to 0..255 by an
// unsigned (or signed-to-unsigned) narrowing: a negative sum gives a
// negative result, narrowed to 0. With C in 0..239 and D, E in -128..127
// every term stays within -19456..29597, inside int16.
#include "row_kernels.h"

namespace nailrows {
namespace plain {
namespace {

// The byte of a sum s, from s + 128: 0 when s < 0, else (s + 128) >> 8
// saturated at 255. For s in -128..-1 the shift is already 0 and below that
// negative, so one clamp of the shifted value to 0..255 gives the same byte
// (and compiles to a single saturating instruction where the core has one).
inline uint8_t bt601_byte(int32_t biased_sum) {
  int32_t value = biased_sum >> 8;
  value = value < 0 ? 0 : value;
  value = value > 255 ? 255 : value;
  return static_cast<uint8_t>(value);
}

// Each sum is 298C (the luma's share) plus the chroma's share; the rounding
// 128 joins one of them. In a full row a chroma pair serves two pixels, so
// its shares are formed once per pair and take the 128; in a sampled row
// the luma's share takes it, and the sums become multiply-accumulates on it.
inline int32_t luma_term(uint32_t y, int32_t rounding) {
  const int32_t c = static_cast<int32_t>(y) - 16;
  return 298 * (c < 0 ? 0 : c) + rounding;
}

struct ChromaTerms {
  int32_t r, g, b;
};

inline ChromaTerms chroma_terms(uint32_t u, uint32_t v, int32_t rounding) {
  const int32_t d = static_cast<int32_t>(u) - 128;
  const int32_t e = static_cast<int32_t>(v) - 128;
  return {409 * e + rounding, rounding - 100 * d - 208 * e, 516 * d + rounding};
}

inline void bt601_pixel(int32_t luma, const ChromaTerms& chroma, uint8_t* out) {
  out[0] = bt601_byte(luma + chroma.r);
  out[1] = bt601_byte(luma + chroma.g);
  out[2] = bt601_byte(luma + chroma.b);
}

}  // namespace

// For each x: bt601(luma[x], chroma[x & ~1], chroma[(x & ~1) + 1]); pixels
// 2p and 2p + 1 share pair p, whose terms are formed once for both.
void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma, uint8_t* rgb, uint32_t width) {
  uint32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    const ChromaTerms pair = chroma_terms(chroma[x], chroma[x + 1], 128);
    bt601_pixel(luma_term(luma[x], 0), pair, rgb + 3 * x);
    bt601_pixel(luma_term(luma[x + 1], 0), pair, rgb + 3 * x + 3);
  }
  if (x < width)
    bt601_pixel(luma_term(luma[x], 0), chroma_terms(chroma[x], chroma[x + 1], 128), rgb + 3 * x);
}

void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                     uint8_t* rgb, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = columns[i];
    const uint8_t* pair = chroma + (x & ~1u);
    bt601_pixel(luma_term(luma[x], 128), chroma_terms(pair[0], pair[1], 0), rgb + 3 * i);
  }
}

// Decided from the table itself, not from the sizes that made it, so it
// holds whatever rounding the table went through.
uint32_t strided_step(const uint16_t* columns, uint32_t count) {
  if (count < 16) return 0;
  const uint32_t step = static_cast<uint32_t>(columns[1] - columns[0]);
  if (step < 2 || step > kMaxStride) return 0;
  for (uint32_t i = 1; i < count; ++i)
    if (static_cast<uint32_t>(columns[i]) != columns[0] + step * i) return 0;
  return step;
}

void prepare_strided(uint32_t first, uint32_t step, StridedShuffles* s) {
  s->step = step;
  s->luma_windows = (15 * step + 1 + 15) / 16;
  // Chroma pair of pixel j of 8, relative to that of pixel 0: its column
  // with the lowest bit cleared. The parity pattern repeats every 8 pixels.
  uint32_t pair_offset[8];
  for (uint32_t j = 0; j < 8; ++j) pair_offset[j] = ((first + step * j) & ~1u) - (first & ~1u);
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

}  // namespace plain
}  // namespace nailrows
