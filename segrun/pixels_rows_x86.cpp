// x86-64 forms of the NV12 row kernels: SSE2, which every x86-64 has, and
// AVX2 when the build enables it. They compute the plain form's BT.601 sums
// exactly, in 16-bit lanes:
//   298C + 409E = 256(C + E)  + 42C + 153E
//   298C - 100D - 208E = 256(C - E) + 42C - 100D + 48E
//   298C + 516D = 256(C + 2D) + 42C + 4D
// and floor((256m + z) / 256) = m + (z >> 8) with an arithmetic shift, so
// each byte is m + ((42C + t + 128) >> 8), saturated to 0..255 by an
// unsigned pack (a negative sum gives a negative result, packed to 0).
// With C in 0..239 and D, E in -128..127 every term stays within
// -19456..29597, inside int16.
#include "pixels_rows.h"

#if NAIL_ROWS_X86

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace nailrows {
namespace {

// Chroma terms of 8 pairs, one pair per 16-bit lane.
struct Chroma {
  __m128i e;   // E, added to C for R
  __m128i d2;  // 2D, added to C for B
  __m128i tr;  // 153E + 128
  __m128i tg;  // 48E - 100D + 128
  __m128i tb;  // 4D + 128
};

inline Chroma chroma_terms(__m128i u, __m128i v) {
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i d = _mm_sub_epi16(u, k128);
  const __m128i e = _mm_sub_epi16(v, k128);
  Chroma t;
  t.e = e;
  t.d2 = _mm_add_epi16(d, d);
  t.tr = _mm_add_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(153)), k128);
  t.tg = _mm_add_epi16(_mm_sub_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(48)),
                                     _mm_mullo_epi16(d, _mm_set1_epi16(100))),
                       k128);
  t.tb = _mm_add_epi16(_mm_slli_epi16(d, 2), k128);
  return t;
}

// R, G and B of 8 pixels as int16 before saturation; c = max(Y - 16, 0).
inline void bt601_sums(__m128i c, const Chroma& t, __m128i* r, __m128i* g,
                       __m128i* b) {
  const __m128i c42 = _mm_mullo_epi16(c, _mm_set1_epi16(42));
  *r = _mm_add_epi16(_mm_add_epi16(c, t.e), _mm_srai_epi16(_mm_add_epi16(c42, t.tr), 8));
  *g = _mm_add_epi16(_mm_sub_epi16(c, t.e), _mm_srai_epi16(_mm_add_epi16(c42, t.tg), 8));
  *b = _mm_add_epi16(_mm_add_epi16(c, t.d2), _mm_srai_epi16(_mm_add_epi16(c42, t.tb), 8));
}

// Byte order of R, G and B vectors whose 16 lanes hold pixels in one of two
// arrangements: even pixels 0, 2, .. 14 in lanes 0..7 and odd ones in 8..15
// (kSplit), or pixels 0..15 in order (kInOrder).
enum Order { kSplit, kInOrder };

#if defined(__SSSE3__)
// Shuffles that place R, G and B bytes into the 48 output bytes: for output
// vector k, rows 3k, 3k + 1 and 3k + 2 pick from R, G and B.
constexpr int8_t kNo = -1;
alignas(16) constexpr int8_t kSplitShuffle[9][16] = {
    {0, kNo, kNo, 8, kNo, kNo, 1, kNo, kNo, 9, kNo, kNo, 2, kNo, kNo, 10},
    {kNo, 0, kNo, kNo, 8, kNo, kNo, 1, kNo, kNo, 9, kNo, kNo, 2, kNo, kNo},
    {kNo, kNo, 0, kNo, kNo, 8, kNo, kNo, 1, kNo, kNo, 9, kNo, kNo, 2, kNo},
    {kNo, kNo, 3, kNo, kNo, 11, kNo, kNo, 4, kNo, kNo, 12, kNo, kNo, 5, kNo},
    {10, kNo, kNo, 3, kNo, kNo, 11, kNo, kNo, 4, kNo, kNo, 12, kNo, kNo, 5},
    {kNo, 10, kNo, kNo, 3, kNo, kNo, 11, kNo, kNo, 4, kNo, kNo, 12, kNo, kNo},
    {kNo, 13, kNo, kNo, 6, kNo, kNo, 14, kNo, kNo, 7, kNo, kNo, 15, kNo, kNo},
    {kNo, kNo, 13, kNo, kNo, 6, kNo, kNo, 14, kNo, kNo, 7, kNo, kNo, 15, kNo},
    {5, kNo, kNo, 13, kNo, kNo, 6, kNo, kNo, 14, kNo, kNo, 7, kNo, kNo, 15},
};
alignas(16) constexpr int8_t kInOrderShuffle[9][16] = {
    {0, kNo, kNo, 1, kNo, kNo, 2, kNo, kNo, 3, kNo, kNo, 4, kNo, kNo, 5},
    {kNo, 0, kNo, kNo, 1, kNo, kNo, 2, kNo, kNo, 3, kNo, kNo, 4, kNo, kNo},
    {kNo, kNo, 0, kNo, kNo, 1, kNo, kNo, 2, kNo, kNo, 3, kNo, kNo, 4, kNo},
    {kNo, kNo, 6, kNo, kNo, 7, kNo, kNo, 8, kNo, kNo, 9, kNo, kNo, 10, kNo},
    {5, kNo, kNo, 6, kNo, kNo, 7, kNo, kNo, 8, kNo, kNo, 9, kNo, kNo, 10},
    {kNo, 5, kNo, kNo, 6, kNo, kNo, 7, kNo, kNo, 8, kNo, kNo, 9, kNo, kNo},
    {kNo, 11, kNo, kNo, 12, kNo, kNo, 13, kNo, kNo, 14, kNo, kNo, 15, kNo, kNo},
    {kNo, kNo, 11, kNo, kNo, 12, kNo, kNo, 13, kNo, kNo, 14, kNo, kNo, 15, kNo},
    {10, kNo, kNo, 11, kNo, kNo, 12, kNo, kNo, 13, kNo, kNo, 14, kNo, kNo, 15},
};

inline const int8_t (*shuffles(Order order))[16] {
  return order == kSplit ? kSplitShuffle : kInOrderShuffle;
}

inline __m128i interleaved(__m128i r, __m128i g, __m128i b,
                           const int8_t (*shuffle)[16], int k) {
  const __m128i* s = reinterpret_cast<const __m128i*>(shuffle[3 * k]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(s)),
                                   _mm_shuffle_epi8(g, _mm_load_si128(s + 1))),
                      _mm_shuffle_epi8(b, _mm_load_si128(s + 2)));
}

template <Order order>
inline void store_rgb16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  const int8_t(*shuffle)[16] = shuffles(order);
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                     interleaved(r, g, b, shuffle, k));
}
#else
// SSE2 has no byte shuffle: widen to R, G, B, 0 words, then squeeze each
// 4-pixel vector to 12 bytes and join the four into 48.
inline __m128i squeeze12(__m128i rgbx) {
  const __m128i pixel0 = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i pixel1 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(rgbx, pixel0),
                   _mm_and_si128(_mm_srli_epi64(rgbx, 8), pixel1));
  const __m128i low6 = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFFll);
  const __m128i next6 = _mm_set_epi64x(0x00000000FFFFFFFFll, static_cast<long long>(0xFFFF000000000000ull));
  return _mm_or_si128(_mm_and_si128(halves, low6),
                      _mm_and_si128(_mm_srli_si128(halves, 2), next6));
}

template <Order order>
inline void store_rgb16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g);
  const __m128i rg_hi = _mm_unpackhi_epi8(r, g);
  const __m128i b_lo = _mm_unpacklo_epi8(b, zero);
  const __m128i b_hi = _mm_unpackhi_epi8(b, zero);
  const __m128i x0 = _mm_unpacklo_epi16(rg_lo, b_lo);
  const __m128i x1 = _mm_unpackhi_epi16(rg_lo, b_lo);
  const __m128i x2 = _mm_unpacklo_epi16(rg_hi, b_hi);
  const __m128i x3 = _mm_unpackhi_epi16(rg_hi, b_hi);
  __m128i p0, p1, p2, p3;  // pixels 0-3, 4-7, 8-11, 12-15 as R, G, B, 0
  if (order == kSplit) {   // x0, x1 hold even pixels, x2, x3 odd ones
    p0 = _mm_unpacklo_epi32(x0, x2);
    p1 = _mm_unpackhi_epi32(x0, x2);
    p2 = _mm_unpacklo_epi32(x1, x3);
    p3 = _mm_unpackhi_epi32(x1, x3);
  } else {
    p0 = x0;
    p1 = x1;
    p2 = x2;
    p3 = x3;
  }
  const __m128i q0 = squeeze12(p0), q1 = squeeze12(p1);
  const __m128i q2 = squeeze12(p2), q3 = squeeze12(p3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                   _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}
#endif

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 16 pixels of a full-width row: luma bytes y and their 8 chroma pairs uv.
// Even and odd pixels go through separate lanes so that each lane meets its
// own pair without widening the chroma.
inline void nv12_block16(__m128i y, __m128i uv, uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i c = _mm_subs_epu8(y, _mm_set1_epi8(16));
  const Chroma t = chroma_terms(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));
  __m128i r0, g0, b0, r1, g1, b1;
  bt601_sums(_mm_and_si128(c, low), t, &r0, &g0, &b0);
  bt601_sums(_mm_srli_epi16(c, 8), t, &r1, &g1, &b1);
  store_rgb16<kSplit>(_mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1),
                      _mm_packus_epi16(b0, b1), out);
}

// 16 sampled pixels: luma bytes y and one chroma pair per pixel in uv0
// (pixels 0-7) and uv1 (pixels 8-15).
inline void sampled_block16(__m128i y, __m128i uv0, __m128i uv1, uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_subs_epu8(y, _mm_set1_epi8(16));
  const Chroma t0 = chroma_terms(_mm_and_si128(uv0, low), _mm_srli_epi16(uv0, 8));
  const Chroma t1 = chroma_terms(_mm_and_si128(uv1, low), _mm_srli_epi16(uv1, 8));
  __m128i r0, g0, b0, r1, g1, b1;
  bt601_sums(_mm_unpacklo_epi8(c, zero), t0, &r0, &g0, &b0);
  bt601_sums(_mm_unpackhi_epi8(c, zero), t1, &r1, &g1, &b1);
  store_rgb16<kInOrder>(_mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1),
                        _mm_packus_epi16(b0, b1), out);
}

#if defined(__AVX2__)
// The same arithmetic on 32 pixels; each 128-bit lane is one 16-pixel
// block, and the lanes' 48-byte outputs are joined at the end.
struct Chroma256 {
  __m256i e, d2, tr, tg, tb;
};

inline Chroma256 chroma_terms256(__m256i u, __m256i v) {
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i d = _mm256_sub_epi16(u, k128);
  const __m256i e = _mm256_sub_epi16(v, k128);
  Chroma256 t;
  t.e = e;
  t.d2 = _mm256_add_epi16(d, d);
  t.tr = _mm256_add_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(153)), k128);
  t.tg = _mm256_add_epi16(
      _mm256_sub_epi16(_mm256_mullo_epi16(e, _mm256_set1_epi16(48)),
                       _mm256_mullo_epi16(d, _mm256_set1_epi16(100))),
      k128);
  t.tb = _mm256_add_epi16(_mm256_slli_epi16(d, 2), k128);
  return t;
}

inline void bt601_sums256(__m256i c, const Chroma256& t, __m256i* r,
                          __m256i* g, __m256i* b) {
  const __m256i c42 = _mm256_mullo_epi16(c, _mm256_set1_epi16(42));
  *r = _mm256_add_epi16(_mm256_add_epi16(c, t.e),
                        _mm256_srai_epi16(_mm256_add_epi16(c42, t.tr), 8));
  *g = _mm256_add_epi16(_mm256_sub_epi16(c, t.e),
                        _mm256_srai_epi16(_mm256_add_epi16(c42, t.tg), 8));
  *b = _mm256_add_epi16(_mm256_add_epi16(c, t.d2),
                        _mm256_srai_epi16(_mm256_add_epi16(c42, t.tb), 8));
}

template <Order order>
inline void store_rgb32(__m256i r, __m256i g, __m256i b, uint8_t* out) {
  const int8_t(*shuffle)[16] = shuffles(order);
  __m256i part[3];  // part k: bytes 16k..16k+15 of each lane's 48
  for (int k = 0; k < 3; ++k) {
    const __m128i* s = reinterpret_cast<const __m128i*>(shuffle[3 * k]);
    part[k] = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_shuffle_epi8(r, _mm256_broadcastsi128_si256(_mm_load_si128(s))),
            _mm256_shuffle_epi8(g, _mm256_broadcastsi128_si256(_mm_load_si128(s + 1)))),
        _mm256_shuffle_epi8(b, _mm256_broadcastsi128_si256(_mm_load_si128(s + 2))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(part[0], part[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      _mm256_permute2x128_si256(part[2], part[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                      _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void nv12_block32(__m256i y, __m256i uv, uint8_t* out) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i c = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
  const Chroma256 t =
      chroma_terms256(_mm256_and_si256(uv, low), _mm256_srli_epi16(uv, 8));
  __m256i r0, g0, b0, r1, g1, b1;
  bt601_sums256(_mm256_and_si256(c, low), t, &r0, &g0, &b0);
  bt601_sums256(_mm256_srli_epi16(c, 8), t, &r1, &g1, &b1);
  store_rgb32<kSplit>(_mm256_packus_epi16(r0, r1), _mm256_packus_epi16(g0, g1),
                      _mm256_packus_epi16(b0, b1), out);
}

// uv0 holds the pairs of pixels 0-7 and 16-23, uv1 those of 8-15 and 24-31,
// matching the lanes of the unpacked luma.
inline void sampled_block32(__m256i y, __m256i uv0, __m256i uv1, uint8_t* out) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
  const Chroma256 t0 =
      chroma_terms256(_mm256_and_si256(uv0, low), _mm256_srli_epi16(uv0, 8));
  const Chroma256 t1 =
      chroma_terms256(_mm256_and_si256(uv1, low), _mm256_srli_epi16(uv1, 8));
  __m256i r0, g0, b0, r1, g1, b1;
  bt601_sums256(_mm256_unpacklo_epi8(c, zero), t0, &r0, &g0, &b0);
  bt601_sums256(_mm256_unpackhi_epi8(c, zero), t1, &r1, &g1, &b1);
  store_rgb32<kInOrder>(_mm256_packus_epi16(r0, r1), _mm256_packus_epi16(g0, g1),
                        _mm256_packus_epi16(b0, b1), out);
}
#endif

// Eight sampled pixels built in general registers and moved to vector lanes
// whole: luma bytes into the low 8 bytes of *y, chroma pairs into *uv (16
// bytes). Vector loads of freshly stored bytes would stall instead.
inline void gather8(const uint8_t* luma, const uint8_t* chroma,
                    const uint16_t* columns, uint64_t* y, __m128i* uv) {
  uint64_t bytes = 0, pairs_lo = 0, pairs_hi = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t x = columns[k];
    uint16_t pair;
    __builtin_memcpy(&pair, chroma + (x & ~1u), 2);
    bytes |= static_cast<uint64_t>(luma[x]) << (8 * k);
    if (k < 4)
      pairs_lo |= static_cast<uint64_t>(pair) << (16 * k);
    else
      pairs_hi |= static_cast<uint64_t>(pair) << (16 * (k - 4));
  }
  *y = bytes;
  *uv = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(pairs_lo)),
                           _mm_cvtsi64_si128(static_cast<long long>(pairs_hi)));
}

inline void gather16(const uint8_t* luma, const uint8_t* chroma,
                     const uint16_t* columns, __m128i* y, __m128i* uv0, __m128i* uv1) {
  uint64_t y0, y1;
  gather8(luma, chroma, columns, &y0, uv0);
  gather8(luma, chroma, columns + 8, &y1, uv1);
  *y = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(y0)),
                          _mm_cvtsi64_si128(static_cast<long long>(y1)));
}

}  // namespace

void nv12_row_rgb_x86(const uint8_t* luma, const uint8_t* chroma,
                      uint8_t* rgb, uint32_t width) {
  uint32_t x = 0;
#if defined(__AVX2__)
  for (; x + 32 <= width; x += 32)
    nv12_block32(load32(luma + x), load32(chroma + x), rgb + 3 * x);
#endif
  for (; x + 16 <= width; x += 16)
    nv12_block16(load16(luma + x), load16(chroma + x), rgb + 3 * x);
  // The tail starts at an even column, so it keeps its own chroma pairs.
  nv12_row_rgb_plain(luma + x, chroma + x, rgb + 3 * x, width - x);
}

void sampled_row_rgb_x86(const uint8_t* luma, const uint8_t* chroma,
                         const uint16_t* columns, uint8_t* rgb,
                         uint32_t count) {
  uint32_t i = 0;
#if defined(__AVX2__)
  for (; i + 32 <= count; i += 32) {
    __m128i y0, y1, uv[4];
    gather16(luma, chroma, columns + i, &y0, &uv[0], &uv[1]);
    gather16(luma, chroma, columns + i + 16, &y1, &uv[2], &uv[3]);
    // Lanes: pixels 0-15 | 16-31 of luma; the unpacked halves take the
    // pairs of pixels 0-7 | 16-23 and 8-15 | 24-31.
    sampled_block32(_mm256_set_m128i(y1, y0), _mm256_set_m128i(uv[2], uv[0]),
                    _mm256_set_m128i(uv[3], uv[1]), rgb + 3 * i);
  }
#endif
  for (; i + 16 <= count; i += 16) {
    __m128i y, uv0, uv1;
    gather16(luma, chroma, columns + i, &y, &uv0, &uv1);
    sampled_block16(y, uv0, uv1, rgb + 3 * i);
  }
  sampled_row_rgb_plain(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

}  // namespace nailrows

#endif  // NAIL_ROWS_X86
