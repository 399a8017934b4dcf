// NEON forms of the NV12 rows for ARMv7-A.
//
// Every row converts with a shorter exact form than the 16-bit decomposition
// given beside the plain forms (nv12_rows.cpp), checked offline for every
// (Y, U, V) against the plain sums and in the kernel test for every (U, V);
// it is written in assembly (GCC spilled the intrinsics form's registers to
// the stack every 16 pixels):
//
// With P = 149C, 298C + t + 128 = 2(P + floor(t / 2)) + (t & 1) + 128, so
// each byte is sat(floor((P + g + 64) / 128)) with g = floor(t / 2): one
// rounding narrowing shift by 7 of the 16-bit sum P + g, saturated to
// 0..255. Split as A = P - 4096 (in -4096..31515) per pixel and
// b = g + 4096 per chroma pair, both fit int16, and their saturating sum
// only saturates where the byte is 255 anyway:
//   R: b = floor(409E / 2) + 4096 = floor((256V + 153V) / 2) - 22080
//   G: b = 4096 - 50D - 104E      = 23808 - 50U - 104V
//   B: g + 4096 = 258D + 4096 is too wide for int16; it is added as two
//      halves h = 129U - 14464, the first sum never saturating below and
//      saturating above only when the second half is positive too.
// In a full-width row pixels 2p and 2p + 1 share chroma pair p: the luma is
// split into even and odd pixels, converted with the same chroma terms, and
// zipped. Sampled and strided rows convert 16 gathered pixels, each with
// its own pair (convert16).
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// The constants of the conversion, loaded once per row.
struct Bt601Constants {
  int16x8_t k_red = vdupq_n_s16(-22080);
  int16x8_t k_blue = vdupq_n_s16(-14464);
  uint8x8_t k149 = vdup_n_u8(149), k153 = vdup_n_u8(153), k50 = vdup_n_u8(50),
            k104 = vdup_n_u8(104), k129 = vdup_n_u8(129);
};

// Converts 16 pixels with luma y and one chroma pair each (u, v) and
// stores their 48 RGB bytes at rgb.
inline void convert16(uint8x16_t y, uint8x16_t u, uint8x16_t v, uint8_t* rgb,
                      const Bt601Constants& k) {
  __asm__ volatile(
      "vmov.i8 q0, #16\n\t"
      "vqsub.u8 %q[y], %q[y], q0\n\t"  // C
      "vshll.u8 q8, %e[v], #8\n\t"
      "vmull.u8 q9, %e[v], %P[k153]\n\t"
      "vhadd.u16 q8, q8, q9\n\t"
      "vadd.i16 q8, q8, %q[k_red]\n\t"
      "vmov.i16 q9, #0x5d00\n\t"
      "vmlsl.u8 q9, %e[u], %P[k50]\n\t"
      "vmlsl.u8 q9, %e[v], %P[k104]\n\t"
      "vmull.u8 q10, %e[u], %P[k129]\n\t"
      "vadd.i16 q10, q10, %q[k_blue]\n\t"
      "vmov.i16 q11, #0xf000\n\t"
      "vmlal.u8 q11, %e[y], %P[k149]\n\t"
      "vqadd.s16 q8, q11, q8\n\t"
      "vqrshrun.s16 d2, q8, #7\n\t"
      "vqadd.s16 q9, q11, q9\n\t"
      "vqrshrun.s16 d4, q9, #7\n\t"
      "vqadd.s16 q11, q11, q10\n\t"
      "vqadd.s16 q11, q11, q10\n\t"
      "vqrshrun.s16 d6, q11, #7\n\t"
      "vshll.u8 q8, %f[v], #8\n\t"
      "vmull.u8 q9, %f[v], %P[k153]\n\t"
      "vhadd.u16 q8, q8, q9\n\t"
      "vadd.i16 q8, q8, %q[k_red]\n\t"
      "vmov.i16 q9, #0x5d00\n\t"
      "vmlsl.u8 q9, %f[u], %P[k50]\n\t"
      "vmlsl.u8 q9, %f[v], %P[k104]\n\t"
      "vmull.u8 q10, %f[u], %P[k129]\n\t"
      "vadd.i16 q10, q10, %q[k_blue]\n\t"
      "vmov.i16 q11, #0xf000\n\t"
      "vmlal.u8 q11, %f[y], %P[k149]\n\t"
      "vqadd.s16 q8, q11, q8\n\t"
      "vqrshrun.s16 d3, q8, #7\n\t"
      "vqadd.s16 q9, q11, q9\n\t"
      "vqrshrun.s16 d5, q9, #7\n\t"
      "vqadd.s16 q11, q11, q10\n\t"
      "vqadd.s16 q11, q11, q10\n\t"
      "vqrshrun.s16 d7, q11, #7\n\t"
      "vst3.8 {d2, d4, d6}, [%[rgb]]!\n\t"
      "vst3.8 {d3, d5, d7}, [%[rgb]]\n\t"
      : [rgb] "+r"(rgb), [y] "+w"(y)
      : [u] "w"(u), [v] "w"(v), [k_red] "w"(k.k_red), [k_blue] "w"(k.k_blue), [k149] "w"(k.k149),
        [k153] "w"(k.k153), [k50] "w"(k.k50), [k104] "w"(k.k104), [k129] "w"(k.k129)
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
        "d22", "d23", "memory");
}

// Luma and chroma pairs of 16 pixels whose columns step by 2n from a column
// in halfword h0 + n - 1 of the row: the pixel's luma byte and its chroma
// pair lie in the same halfword index of the two rows, every n-th from
// there. A load of n-way interleaved halfwords from h0 puts them in its
// last vector, so no halfword after the 16th pixel's is read.
template <uint32_t n>
inline uint16x8_t every_nth(const uint16_t* row) {
  if (n == 1) return vld1q_u16(row);
  if (n == 2) return vld2q_u16(row).val[1];
  if (n == 3) return vld3q_u16(row).val[2];
  return vld4q_u16(row).val[3];
}

template <uint32_t n>
inline void strided16(const uint8_t* luma, const uint8_t* chroma, uint32_t h0, bool odd,
                      uint8_t* rgb, const Bt601Constants& k) {
  const uint16_t* l = reinterpret_cast<const uint16_t*>(luma) + h0;
  const uint16_t* c = reinterpret_cast<const uint16_t*>(chroma) + h0;
  const uint8x16x2_t y = vuzpq_u8(vreinterpretq_u8_u16(every_nth<n>(l)),
                                  vreinterpretq_u8_u16(every_nth<n>(l + 8 * n)));
  const uint8x16x2_t uv = vuzpq_u8(vreinterpretq_u8_u16(every_nth<n>(c)),
                                   vreinterpretq_u8_u16(every_nth<n>(c + 8 * n)));
  convert16(odd ? y.val[1] : y.val[0], uv.val[0], uv.val[1], rgb, k);
}

// Pixels from..count-1 of a row whose columns step by 2n, 16 at a time;
// the last 16 may overlap the ones before and write the same bytes again.
template <uint32_t n>
void strided_rows(const uint8_t* luma, const uint8_t* chroma, uint32_t first, uint32_t from,
                  uint8_t* rgb, uint32_t count) {
  const Bt601Constants k;
  const bool odd = (first & 1u) != 0;
  const uint32_t h_first = (first >> 1) - (n - 1);  // h0 of pixel 0, mod 2^32
  for (uint32_t i = from;; i += 16) {
    if (i + 16 > count) i = count - 16;
    strided16<n>(luma, chroma, h_first + n * i, odd, rgb + 3 * i, k);
    if (i + 16 == count) break;
  }
}

}  // namespace

void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma, uint8_t* rgb, uint32_t width) {
  uint32_t blocks = width / 16;
  const uint32_t done = blocks * 16;
  if (blocks != 0) {
    const uint8x16_t k16 = vdupq_n_u8(16);
    const int16x8_t k_red = vdupq_n_s16(-22080);
    const int16x8_t k_blue = vdupq_n_s16(-14464);
    const uint8x8_t k149 = vdup_n_u8(149), k153 = vdup_n_u8(153), k50 = vdup_n_u8(50),
                    k104 = vdup_n_u8(104), k129 = vdup_n_u8(129);
    __asm__ volatile(
        "1:\n\t"
        "vld2.8 {d0, d1}, [%[luma]]!\n\t"    // Y of even, odd pixels
        "vld2.8 {d2, d3}, [%[chroma]]!\n\t"  // U, V of 8 pairs
        "vqsub.u8 q0, q0, %q[k16]\n\t"       // C
        "vshll.u8 q8, d3, #8\n\t"
        "vmull.u8 q9, d3, %P[k153]\n\t"
        "vhadd.u16 q8, q8, q9\n\t"
        "vadd.i16 q8, q8, %q[k_red]\n\t"  // red b
        "vmov.i16 q9, #0x5d00\n\t"        // 23808
        "vmlsl.u8 q9, d2, %P[k50]\n\t"
        "vmlsl.u8 q9, d3, %P[k104]\n\t"  // green b
        "vmull.u8 q10, d2, %P[k129]\n\t"
        "vadd.i16 q10, q10, %q[k_blue]\n\t"  // blue half
        "vmov.i16 q11, #0xf000\n\t"          // -4096
        "vmlal.u8 q11, d0, %P[k149]\n\t"     // A, even pixels
        "vqadd.s16 q12, q11, q8\n\t"
        "vqrshrun.s16 d2, q12, #7\n\t"
        "vqadd.s16 q12, q11, q9\n\t"
        "vqrshrun.s16 d4, q12, #7\n\t"
        "vqadd.s16 q12, q11, q10\n\t"
        "vqadd.s16 q12, q12, q10\n\t"
        "vqrshrun.s16 d6, q12, #7\n\t"
        "vmov.i16 q11, #0xf000\n\t"
        "vmlal.u8 q11, d1, %P[k149]\n\t"  // A, odd pixels
        "vqadd.s16 q12, q11, q8\n\t"
        "vqrshrun.s16 d3, q12, #7\n\t"
        "vqadd.s16 q12, q11, q9\n\t"
        "vqrshrun.s16 d5, q12, #7\n\t"
        "vqadd.s16 q12, q11, q10\n\t"
        "vqadd.s16 q12, q12, q10\n\t"
        "vqrshrun.s16 d7, q12, #7\n\t"
        "vzip.8 d2, d3\n\t"  // pixels in order
        "vzip.8 d4, d5\n\t"
        "vzip.8 d6, d7\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst3.8 {d2, d4, d6}, [%[rgb]]!\n\t"
        "vst3.8 {d3, d5, d7}, [%[rgb]]!\n\t"
        "bne 1b\n\t"
        : [luma] "+r"(luma), [chroma] "+r"(chroma), [rgb] "+r"(rgb), [blocks] "+r"(blocks)
        : [k16] "w"(k16), [k_red] "w"(k_red), [k_blue] "w"(k_blue), [k149] "w"(k149),
          [k153] "w"(k153), [k50] "w"(k50), [k104] "w"(k104), [k129] "w"(k129)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
          "d22", "d23", "d24", "d25", "cc", "memory");
  }
  plain::nv12_row_rgb(luma, chroma, rgb, width - done);
}

void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                     uint8_t* rgb, uint32_t count) {
  // Gathered a chunk at a time, then converted 16 pixels at a time.
  const Bt601Constants constants;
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
      convert16(vld1q_u8(y + k), pairs.val[0], pairs.val[1], rgb + 3 * (i + k), constants);
    }
    i += n;
  }
  plain::sampled_row_rgb(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

// Even steps 2n load every n-th halfword of both rows; odd steps, whose
// chroma pairs do not step evenly, gather.
void strided_row_rgb(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& shuffles,
                     uint32_t camera_width, const uint16_t* columns, uint8_t* rgb, uint32_t count) {
  (void)camera_width;  // no load reaches past the last pixel's halfword
  const uint32_t step = shuffles.step;
  const uint32_t first = columns[0];
  const uint32_t n = step / 2;
  if (step % 2 != 0 || count < 17) {
    sampled_row_rgb(luma, chroma, columns, rgb, count);
    return;
  }
  // Pixel 0 alone when its group would start before the row.
  const uint32_t from = (first >> 1) >= n - 1 ? 0 : 1;
  if (from != 0) plain::sampled_row_rgb(luma, chroma, columns, rgb, 1);
  switch (n) {
    case 1: return strided_rows<1>(luma, chroma, first, from, rgb, count);
    case 2: return strided_rows<2>(luma, chroma, first, from, rgb, count);
    case 3: return strided_rows<3>(luma, chroma, first, from, rgb, count);
    default: return strided_rows<4>(luma, chroma, first, from, rgb, count);
  }
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
