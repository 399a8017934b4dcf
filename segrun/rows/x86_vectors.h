// x86 helpers shared by the x86 row forms: unaligned loads and the SSE2
// three-way byte interleave.
#ifndef SEGRUN_ROWS_X86_VECTORS_H
#define SEGRUN_ROWS_X86_VECTORS_H

#include <stdint.h>

#include <emmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Internal to each file: the files of every set compile these helpers with
// their own flags, and one set's copy must never serve another.
namespace nailrows {
namespace simd {
namespace {

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#if defined(__AVX2__)
inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

// Byte order of R, G and B vectors whose 16 lanes hold pixels in one of two
// arrangements: even pixels 0, 2, .. 14 in lanes 0..7 and odd ones in 8..15
// (kSplit), or pixels 0..15 in order (kInOrder).
enum Order { kSplit, kInOrder };

// SSE2 has no byte shuffle: widen to R, G, B, 0 words, then squeeze each
// 4-pixel vector to 12 bytes and join the four into 48.
inline __m128i squeeze12(__m128i rgbx) {
  const __m128i pixel0 = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i pixel1 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(rgbx, pixel0), _mm_and_si128(_mm_srli_epi64(rgbx, 8), pixel1));
  const __m128i low6 = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFFll);
  const __m128i next6 =
      _mm_set_epi64x(0x00000000FFFFFFFFll, static_cast<long long>(0xFFFF000000000000ull));
  return _mm_or_si128(_mm_and_si128(halves, low6), _mm_and_si128(_mm_srli_si128(halves, 2), next6));
}

// The 48 bytes R0 G0 B0 R1 .. B15 as three vectors.
template <Order order>
inline void rgb_vectors(__m128i r, __m128i g, __m128i b, __m128i* out) {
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
  out[0] = _mm_or_si128(q0, _mm_slli_si128(q1, 12));
  out[1] = _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8));
  out[2] = _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4));
}

}  // namespace
}  // namespace simd
}  // namespace nailrows

#endif
