// x86-64 forms of the probability rows, compiled once per set
// (row_kernels_x86.h) into nailrows::NAIL_ROWS_X86_SET; the AVX2 paths are
// taken where that set's flags enable them.
#include "rows_select.h"

#if NAIL_ROWS_X86

#include "x86_vectors.h"

namespace nailrows {
namespace NAIL_ROWS_X86_SET {

void int8_range(const int8_t* values, uint32_t count, int8_t* lowest, int8_t* highest) {
  // Signed bytes flipped to unsigned order (x ^ 0x80) use the unsigned
  // minimum and maximum that SSE2 has.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i low = _mm_set1_epi8(-1);
  __m128i high = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)), flip);
    low = _mm_min_epu8(low, v);
    high = _mm_max_epu8(high, v);
  }
  alignas(16) uint8_t lows[16];
  alignas(16) uint8_t highs[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  int8_t l = 127, h = -128;
  for (uint32_t k = 0; k < 16; ++k) {
    const int8_t lk = static_cast<int8_t>(lows[k] ^ 0x80u);
    const int8_t hk = static_cast<int8_t>(highs[k] ^ 0x80u);
    l = lk < l ? lk : l;
    h = hk > h ? hk : h;
  }
  for (; i < count; ++i) {
    l = values[i] < l ? values[i] : l;
    h = values[i] > h ? values[i] : h;
  }
  *lowest = l;
  *highest = h;
}

namespace {

// Four lanes of float(q - zero_point): with v = q + 128 - zero_point + 32768
// in the low 16 bits and 0x4B40 above, the bits are the float
// 1.5 * 2^23 + v exactly, and subtracting 1.5 * 2^23 + 32768 leaves
// q - zero_point exactly, as the int-to-float conversion would.
inline __m128 differences(__m128i v16, bool high_half) {
  const __m128i exponent = _mm_set1_epi16(0x4B40);
  const __m128i bits =
      high_half ? _mm_unpackhi_epi16(v16, exponent) : _mm_unpacklo_epi16(v16, exponent);
  return _mm_sub_ps(_mm_castsi128_ps(bits), _mm_set1_ps(12582912.0f + 32768.0f));
}

// Confidence bytes of 8 values: (int)((d * scale) * 255), both products
// rounded to nearest as the plain loop rounds them.
inline __m128i confidence16(__m128i v16, __m128 scale) {
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128i c0 = _mm_cvttps_epi32(_mm_mul_ps(_mm_mul_ps(differences(v16, false), scale), k255));
  const __m128i c1 = _mm_cvttps_epi32(_mm_mul_ps(_mm_mul_ps(differences(v16, true), scale), k255));
  return _mm_packs_epi32(c0, c1);
}

#if defined(__AVX2__)
// The same on 32 values. The in-lane unpacks and packs undo each other, so
// the bytes come out in order.
inline __m256 differences256(__m256i v16, bool high_half) {
  const __m256i exponent = _mm256_set1_epi16(0x4B40);
  const __m256i bits =
      high_half ? _mm256_unpackhi_epi16(v16, exponent) : _mm256_unpacklo_epi16(v16, exponent);
  return _mm256_sub_ps(_mm256_castsi256_ps(bits), _mm256_set1_ps(12582912.0f + 32768.0f));
}

inline __m256i confidence256(__m256i v16, __m256 scale) {
  const __m256 k255 = _mm256_set1_ps(255.0f);
  const __m256i c0 =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(differences256(v16, false), scale), k255));
  const __m256i c1 =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(differences256(v16, true), scale), k255));
  return _mm256_packs_epi32(c0, c1);
}
#endif

}  // namespace

void dequantise_row(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                    int32_t lowest_marked, uint8_t* mask, uint8_t* confidence) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i offset =
      _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(32768 - 128 - zero_point)));
  const __m128 scale4 = _mm_set1_ps(scale);
  // mask = q >= lowest_marked, that is u >= lowest_marked + 128 for the
  // unsigned u = q ^ 0x80; lowest_marked 128 means no value is marked.
  const bool none_marked = lowest_marked > 127;
  const __m128i first_marked =
      _mm_set1_epi8(static_cast<char>(none_marked ? 0 : lowest_marked + 128));
  const __m128i one = _mm_set1_epi8(1);
  uint32_t i = 0;
#if defined(__AVX2__)
  {
    const __m256i flip32 = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i zero32 = _mm256_setzero_si256();
    const __m256i offset32 = _mm256_broadcastsi128_si256(offset);
    const __m256 scale8 = _mm256_set1_ps(scale);
    const __m256i first32 = _mm256_broadcastsi128_si256(first_marked);
    const __m256i one32 = _mm256_set1_epi8(1);
    for (; i + 32 <= count; i += 32) {
      const __m256i u = _mm256_xor_si256(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quantised + i)), flip32);
      const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(u, zero32), offset32);
      const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(u, zero32), offset32);
      const __m256i c = _mm256_packus_epi16(confidence256(lo, scale8), confidence256(hi, scale8));
      const __m256i m =
          none_marked ? zero32
                      : _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(u, first32), u), one32);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + i), m);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(confidence + i), c);
    }
  }
#endif
  for (; i + 16 <= count; i += 16) {
    const __m128i u =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quantised + i)), flip);
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), offset);
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(u, zero), offset);
    const __m128i c = _mm_packus_epi16(confidence16(lo, scale4), confidence16(hi, scale4));
    // u >= t exactly when max(u, t) == u.
    const __m128i m =
        none_marked ? zero : _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(u, first_marked), u), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(confidence + i), c);
  }
  plain::dequantise_row(quantised + i, count - i, zero_point, scale, lowest_marked, mask + i,
                        confidence + i);
}

}  // namespace NAIL_ROWS_X86_SET
}  // namespace nailrows

#endif  // NAIL_ROWS_X86
