// x86-64 forms of the NV12 rows, compiled once per set (row_kernels_x86.h)
// into nailrows::NAIL_ROWS_X86_SET; the paths for SSSE3, SSE4.1 and AVX2
// are taken where that set's flags enable them. They use the exact 16-bit
// decomposition of the BT.601 sums given beside the plain forms
// (nv12_rows.cpp).
#include "rows_select.h"

#if NAIL_ROWS_X86

#include <utility>

#include "x86_vectors.h"

namespace nailrows {
namespace NAIL_ROWS_X86_SET {
namespace {

using simd::kInOrder;
using simd::kSplit;
using simd::load16;
using simd::Order;
#if defined(__AVX2__)
using simd::load32;
#endif

// v * k in 16-bit lanes as one multiplication. The constant is hidden from
// the optimiser, which would otherwise split the product into a longer
// chain of shifts and adds.
inline __m128i mul16(__m128i v, int16_t k) {
  __m128i factor = _mm_set1_epi16(k);
  __asm__("" : "+x"(factor));
  return _mm_mullo_epi16(v, factor);
}
#if defined(__AVX2__)
inline __m256i mul16(__m256i v, int16_t k) {
  __m256i factor = _mm256_set1_epi16(k);
  __asm__("" : "+x"(factor));
  return _mm256_mullo_epi16(v, factor);
}
#endif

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
  t.tr = _mm_add_epi16(mul16(e, 153), k128);
  t.tg = _mm_add_epi16(_mm_sub_epi16(mul16(e, 48), mul16(d, 100)), k128);
  t.tb = _mm_add_epi16(_mm_slli_epi16(d, 2), k128);
  return t;
}

// R, G and B of 8 pixels as int16 before saturation; c = max(Y - 16, 0).
inline void bt601_sums(__m128i c, const Chroma& t, __m128i* r, __m128i* g, __m128i* b) {
  const __m128i c42 = mul16(c, 42);
  *r = _mm_add_epi16(_mm_add_epi16(c, t.e), _mm_srai_epi16(_mm_add_epi16(c42, t.tr), 8));
  *g = _mm_add_epi16(_mm_sub_epi16(c, t.e), _mm_srai_epi16(_mm_add_epi16(c42, t.tg), 8));
  *b = _mm_add_epi16(_mm_add_epi16(c, t.d2), _mm_srai_epi16(_mm_add_epi16(c42, t.tb), 8));
}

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

inline __m128i interleaved(__m128i r, __m128i g, __m128i b, const int8_t (*shuffle)[16], int k) {
  const __m128i* s = reinterpret_cast<const __m128i*>(shuffle[3 * k]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128(s)),
                                   _mm_shuffle_epi8(g, _mm_load_si128(s + 1))),
                      _mm_shuffle_epi8(b, _mm_load_si128(s + 2)));
}

template <Order order>
inline void store_rgb16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  const int8_t(*shuffle)[16] = shuffles(order);
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), interleaved(r, g, b, shuffle, k));
}
#else
template <Order order>
inline void store_rgb16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
  __m128i v[3];
  simd::rgb_vectors<order>(r, g, b, v);
  for (int k = 0; k < 3; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v[k]);
}
#endif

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
  store_rgb16<kSplit>(_mm_packus_epi16(r0, r1), _mm_packus_epi16(g0, g1), _mm_packus_epi16(b0, b1),
                      out);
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
  t.tr = _mm256_add_epi16(mul16(e, 153), k128);
  t.tg = _mm256_add_epi16(_mm256_sub_epi16(mul16(e, 48), mul16(d, 100)), k128);
  t.tb = _mm256_add_epi16(_mm256_slli_epi16(d, 2), k128);
  return t;
}

inline void bt601_sums256(__m256i c, const Chroma256& t, __m256i* r, __m256i* g, __m256i* b) {
  const __m256i c42 = mul16(c, 42);
  *r =
      _mm256_add_epi16(_mm256_add_epi16(c, t.e), _mm256_srai_epi16(_mm256_add_epi16(c42, t.tr), 8));
  *g =
      _mm256_add_epi16(_mm256_sub_epi16(c, t.e), _mm256_srai_epi16(_mm256_add_epi16(c42, t.tg), 8));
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
        _mm256_or_si256(_mm256_shuffle_epi8(r, _mm256_broadcastsi128_si256(_mm_load_si128(s))),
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

inline void nv12_block32(__m256i y, __m256i uv, uint8_t* out) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i c = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
  const Chroma256 t = chroma_terms256(_mm256_and_si256(uv, low), _mm256_srli_epi16(uv, 8));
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
  const Chroma256 t0 = chroma_terms256(_mm256_and_si256(uv0, low), _mm256_srli_epi16(uv0, 8));
  const Chroma256 t1 = chroma_terms256(_mm256_and_si256(uv1, low), _mm256_srli_epi16(uv1, 8));
  __m256i r0, g0, b0, r1, g1, b1;
  bt601_sums256(_mm256_unpacklo_epi8(c, zero), t0, &r0, &g0, &b0);
  bt601_sums256(_mm256_unpackhi_epi8(c, zero), t1, &r1, &g1, &b1);
  store_rgb32<kInOrder>(_mm256_packus_epi16(r0, r1), _mm256_packus_epi16(g0, g1),
                        _mm256_packus_epi16(b0, b1), out);
}
#endif

// Sampled pixel K of a block of 16: its chroma pair goes into 16-bit lane
// K % 8 of uv[K / 8], its luma byte into byte K of the luma (SSE4.1) or of
// two 8-byte words. Building lanes in registers beats storing bytes and
// loading them back as vectors, which would stall on store forwarding.
template <int K>
inline void gather_pixel(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                         __m128i* y, uint64_t* y_words, __m128i* uv) {
  const uint32_t x = columns[K];
  uint16_t pair;
  __builtin_memcpy(&pair, chroma + (x & ~1u), 2);
  uv[K / 8] = _mm_insert_epi16(uv[K / 8], pair, K % 8);
#if defined(__SSE4_1__)
  *y = _mm_insert_epi8(*y, luma[x], K);
  (void)y_words;
#else
  y_words[K / 8] |= static_cast<uint64_t>(luma[x]) << (8 * (K % 8));
  (void)y;
#endif
}

template <int... K>
inline void gather_pixels(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                          __m128i* y, uint64_t* y_words, __m128i* uv,
                          std::integer_sequence<int, K...>) {
  (gather_pixel<K>(luma, chroma, columns, y, y_words, uv), ...);
}

// 16 sampled pixels: luma bytes into *y, chroma pairs of pixels 0-7 into
// *uv0 and of 8-15 into *uv1.
inline void gather16(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                     __m128i* y, __m128i* uv0, __m128i* uv1) {
  __m128i bytes = _mm_setzero_si128();
  uint64_t words[2] = {0, 0};
  __m128i uv[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
  gather_pixels(luma, chroma, columns, &bytes, words, uv, std::make_integer_sequence<int, 16>());
#if !defined(__SSE4_1__)
  bytes = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(words[0])),
                             _mm_cvtsi64_si128(static_cast<long long>(words[1])));
#endif
  *y = bytes;
  *uv0 = uv[0];
  *uv1 = uv[1];
}

}  // namespace

void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma, uint8_t* rgb, uint32_t width) {
  uint32_t x = 0;
#if defined(__AVX2__)
  for (; x + 32 <= width; x += 32) nv12_block32(load32(luma + x), load32(chroma + x), rgb + 3 * x);
#endif
  for (; x + 16 <= width; x += 16) nv12_block16(load16(luma + x), load16(chroma + x), rgb + 3 * x);
  // The tail starts at an even column, so it keeps its own chroma pairs.
  plain::nv12_row_rgb(luma + x, chroma + x, rgb + 3 * x, width - x);
}

void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                     uint8_t* rgb, uint32_t count) {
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
  plain::sampled_row_rgb(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

#if defined(__SSSE3__)
namespace {

// 16 bytes picked by W shuffles from W consecutive 16-byte loads.
template <uint32_t W>
inline __m128i shuffle_windows(const uint8_t* from, const int8_t (*controls)[16]) {
  __m128i out =
      _mm_shuffle_epi8(load16(from), _mm_load_si128(reinterpret_cast<const __m128i*>(controls[0])));
  for (uint32_t w = 1; w < W; ++w)
    out = _mm_or_si128(
        out, _mm_shuffle_epi8(load16(from + 16 * w),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(controls[w]))));
  return out;
}

// A strided row for one step, with the window counts known to the compiler.
// A block of 16 from column x loads luma up to x + 16 * kLuma and chroma up
// to (x + 8 * kStep & ~1) + 16 * kChroma; the blocks whose loads would reach
// the row's end are left to the gathered kernel.
template <uint32_t kStep, uint32_t kChroma>
void strided_row(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& s,
                 uint32_t first, uint32_t camera_width, const uint16_t* columns, uint8_t* rgb,
                 uint32_t count) {
  constexpr uint32_t kLuma = (15 * kStep + 1 + 15) / 16;
  constexpr uint32_t kReach = 8 * kStep + 16 * (kLuma > kChroma ? kLuma : kChroma);
  const auto block16 = [&](uint32_t x, __m128i* y, __m128i* uv0, __m128i* uv1) {
    *y = shuffle_windows<kLuma>(luma + x, s.luma);
    *uv0 = shuffle_windows<kChroma>(chroma + (x & ~1u), s.chroma);
    *uv1 = shuffle_windows<kChroma>(chroma + ((x + 8 * kStep) & ~1u), s.chroma);
  };
  uint32_t i = 0;
  uint32_t x = first;
#if defined(__AVX2__)
  for (; i + 32 <= count && x + 16 * kStep + kReach <= camera_width; i += 32, x += 32 * kStep) {
    __m128i y0, y1, uv[4];
    block16(x, &y0, &uv[0], &uv[1]);
    block16(x + 16 * kStep, &y1, &uv[2], &uv[3]);
    sampled_block32(_mm256_set_m128i(y1, y0), _mm256_set_m128i(uv[2], uv[0]),
                    _mm256_set_m128i(uv[3], uv[1]), rgb + 3 * i);
  }
#endif
  for (; i + 16 <= count && x + kReach <= camera_width; i += 16, x += 16 * kStep) {
    __m128i y, uv0, uv1;
    block16(x, &y, &uv0, &uv1);
    sampled_block16(y, uv0, uv1, rgb + 3 * i);
  }
  sampled_row_rgb(luma, chroma, columns + i, rgb + 3 * i, count - i);
}

template <uint32_t kStep>
void strided_row_for(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& s,
                     uint32_t first, uint32_t camera_width, const uint16_t* columns, uint8_t* rgb,
                     uint32_t count) {
  // The chroma of 8 pixels spans at most 7 * step + 2 bytes.
  switch (s.chroma_windows) {
    case 1: return strided_row<kStep, 1>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 2: return strided_row<kStep, 2>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 3: return strided_row<kStep, 3>(luma, chroma, s, first, camera_width, columns, rgb, count);
    default:
      return strided_row<kStep, 4>(luma, chroma, s, first, camera_width, columns, rgb, count);
  }
}

}  // namespace

void strided_row_rgb(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& s,
                     uint32_t camera_width, const uint16_t* columns, uint8_t* rgb, uint32_t count) {
  const uint32_t first = columns[0];
  switch (s.step) {
    case 2: return strided_row_for<2>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 3: return strided_row_for<3>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 4: return strided_row_for<4>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 5: return strided_row_for<5>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 6: return strided_row_for<6>(luma, chroma, s, first, camera_width, columns, rgb, count);
    case 7: return strided_row_for<7>(luma, chroma, s, first, camera_width, columns, rgb, count);
    default: return strided_row_for<8>(luma, chroma, s, first, camera_width, columns, rgb, count);
  }
}
#else
// Without a byte shuffle a strided row is gathered like any other.
void strided_row_rgb(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& shuffles,
                     uint32_t camera_width, const uint16_t* columns, uint8_t* rgb, uint32_t count) {
  (void)shuffles;
  (void)camera_width;
  sampled_row_rgb(luma, chroma, columns, rgb, count);
}
#endif  // __SSSE3__

}  // namespace NAIL_ROWS_X86_SET
}  // namespace nailrows

#endif  // NAIL_ROWS_X86
