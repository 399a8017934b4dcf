// x86-64 forms of the cover rows, compiled once per set (row_kernels_x86.h)
// into nailrows::NAIL_ROWS_X86_SET; the paths for SSSE3, SSE4.1 and AVX2
// are taken where that set's flags enable them.
#include "rows_select.h"

#if NAIL_ROWS_X86

#include <utility>

#include "x86_vectors.h"

namespace nailrows {
namespace NAIL_ROWS_X86_SET {
namespace {

using simd::load16;
#if defined(__AVX2__)
using simd::load32;
#endif

// Bytes 0, step, .. 15 * step of two rows into *m and *c.
template <int K>
inline void pick_byte(const uint8_t* mask, const uint8_t* confidence, uint32_t step, __m128i* m,
                      __m128i* c, uint64_t* words) {
#if defined(__SSE4_1__)
  *m = _mm_insert_epi8(*m, mask[K * step], K);
  *c = _mm_insert_epi8(*c, confidence[K * step], K);
  (void)words;
#else
  words[K / 8] |= static_cast<uint64_t>(mask[K * step]) << (8 * (K % 8));
  words[2 + K / 8] |= static_cast<uint64_t>(confidence[K * step]) << (8 * (K % 8));
  (void)m;
  (void)c;
#endif
}

template <int... K>
inline void pick_bytes(const uint8_t* mask, const uint8_t* confidence, uint32_t step, __m128i* m,
                       __m128i* c, uint64_t* words, std::integer_sequence<int, K...>) {
  (pick_byte<K>(mask, confidence, step, m, c, words), ...);
}

inline void pick16(const uint8_t* mask, const uint8_t* confidence, uint32_t step, __m128i* m,
                   __m128i* c) {
  __m128i mv = _mm_setzero_si128(), cv = _mm_setzero_si128();
  uint64_t words[4] = {0, 0, 0, 0};
  pick_bytes(mask, confidence, step, &mv, &cv, words, std::make_integer_sequence<int, 16>());
#if !defined(__SSE4_1__)
  mv = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(words[0])),
                          _mm_cvtsi64_si128(static_cast<long long>(words[1])));
  cv = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(words[2])),
                          _mm_cvtsi64_si128(static_cast<long long>(words[3])));
#endif
  *m = mv;
  *c = cv;
}

template <uint32_t N>
constexpr uint32_t kPow3 = 3 * kPow3<N - 1>;
template <>
constexpr uint32_t kPow3<0> = 1;

// Three copies of each byte of v, in order, as three vectors.
#if defined(__SSSE3__)
alignas(16) constexpr int8_t kTripleShuffle[3][16] = {
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
    {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
    {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15},
};

inline void triple(__m128i v, __m128i* out) {
  for (int k = 0; k < 3; ++k)
    out[k] =
        _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kTripleShuffle[k])));
}
#else
inline void triple(__m128i v, __m128i* out) { simd::rgb_vectors<simd::kInOrder>(v, v, v, out); }
#endif

// Each of the 16 bytes of v repeated 2^kTwos * 3^kThrees times, in order,
// into out: each factor 3 triples the vectors, each factor 2 doubles them by
// unpacking a vector with itself. Unrolled, so the vectors stay in registers.
template <uint32_t kTwos, uint32_t kThrees>
inline void repeat16(__m128i v, uint8_t* out) {
  if constexpr (kThrees > 0) {
    __m128i three[3];
    triple(v, three);
    for (uint32_t k = 0; k < 3; ++k)
      repeat16<kTwos, kThrees - 1>(three[k], out + k * (16 * (1u << kTwos)) * kPow3<kThrees - 1>);
  } else if constexpr (kTwos > 0) {
    repeat16<kTwos - 1, 0>(_mm_unpacklo_epi8(v, v), out);
    repeat16<kTwos - 1, 0>(_mm_unpackhi_epi8(v, v), out + 16 * (1u << (kTwos - 1)));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
}

template <uint32_t kTwos, uint32_t kThrees>
uint32_t repeat_blocks(const uint8_t* in, uint32_t count, uint8_t* out) {
  constexpr uint32_t kFactor = (1u << kTwos) * kPow3<kThrees>;
  uint32_t c = 0;
  for (; c + 16 <= count; c += 16) repeat16<kTwos, kThrees>(load16(in + c), out + kFactor * c);
  return c;
}

}  // namespace

void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor, uint8_t* out) {
  // Factors 2^a * 3^b up to 24 go 16 bytes at a time; the rest and the
  // tail go the plain way.
  uint32_t c = 0;
  switch (factor) {
    case 2: c = repeat_blocks<1, 0>(in, count, out); break;
    case 3: c = repeat_blocks<0, 1>(in, count, out); break;
    case 4: c = repeat_blocks<2, 0>(in, count, out); break;
    case 6: c = repeat_blocks<1, 1>(in, count, out); break;
    case 8: c = repeat_blocks<3, 0>(in, count, out); break;
    case 9: c = repeat_blocks<0, 2>(in, count, out); break;
    case 12: c = repeat_blocks<2, 1>(in, count, out); break;
    case 16: c = repeat_blocks<4, 0>(in, count, out); break;
    case 18: c = repeat_blocks<1, 2>(in, count, out); break;
    case 24: c = repeat_blocks<3, 1>(in, count, out); break;
    default: break;
  }
  plain::repeat_bytes(in + c, count - c, factor, out + factor * c);
}

bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  // Any byte above 1 has a bit above bit 0: OR every byte into a few
  // accumulators, branch-free, and test those bits once at the end.
  uint32_t i = 0;
  __m128i seen = _mm_setzero_si128();
#if defined(__AVX2__)
  __m256i seen0 = _mm256_setzero_si256(), seen1 = seen0;
  for (; i + 64 <= count; i += 64) {
    seen0 = _mm256_or_si256(seen0, load32(bytes + i));
    seen1 = _mm256_or_si256(seen1, load32(bytes + i + 32));
  }
  const __m256i both = _mm256_or_si256(seen0, seen1);
  seen = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
#else
  __m128i seen1 = seen, seen2 = seen, seen3 = seen;
  for (; i + 64 <= count; i += 64) {
    seen = _mm_or_si128(seen, load16(bytes + i));
    seen1 = _mm_or_si128(seen1, load16(bytes + i + 16));
    seen2 = _mm_or_si128(seen2, load16(bytes + i + 32));
    seen3 = _mm_or_si128(seen3, load16(bytes + i + 48));
  }
  seen = _mm_or_si128(_mm_or_si128(seen, seen1), _mm_or_si128(seen2, seen3));
#endif
  for (; i + 16 <= count; i += 16) seen = _mm_or_si128(seen, load16(bytes + i));
  const __m128i high = _mm_and_si128(seen, _mm_set1_epi8(static_cast<char>(0xFE)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) return false;
  return plain::bytes_binary(bytes + i, count - i);
}

void cover_row_min2(const uint8_t* first_mask, const uint8_t* first_confidence,
                    const uint8_t* second_mask, const uint8_t* second_confidence, uint8_t* to_mask,
                    uint8_t* to_confidence, uint32_t count) {
  uint32_t i = 0;
#if defined(__AVX2__)
  for (; i + 32 <= count; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_mask + i),
                        _mm256_min_epu8(load32(first_mask + i), load32(second_mask + i)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(to_confidence + i),
        _mm256_min_epu8(load32(first_confidence + i), load32(second_confidence + i)));
  }
#endif
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + i),
                     _mm_min_epu8(load16(first_mask + i), load16(second_mask + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_confidence + i),
                     _mm_min_epu8(load16(first_confidence + i), load16(second_confidence + i)));
  }
  plain::cover_row_min2(first_mask + i, first_confidence + i, second_mask + i,
                        second_confidence + i, to_mask + i, to_confidence + i, count - i);
}

// Both load before they store, so the outputs may be the inputs; and
// widening reads bytes at i + offset or later, never below i, which still
// hold the old minima when block i is written.
void cover_row_premask(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                       uint8_t* to_confidence, uint32_t count) {
  uint32_t i = 0;
#if defined(__AVX2__)
  for (; i + 32 <= count; i += 32) {
    const __m256i m = load32(mask + i);
    const __m256i c = load32(confidence + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_mask + i), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_confidence + i),
                        _mm256_and_si256(c, _mm256_sub_epi8(_mm256_setzero_si256(), m)));
  }
#endif
  for (; i + 16 <= count; i += 16) {
    const __m128i m = load16(mask + i);
    const __m128i c = load16(confidence + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + i), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_confidence + i),
                     _mm_and_si128(c, _mm_sub_epi8(_mm_setzero_si128(), m)));
  }
  plain::cover_row_premask(mask + i, confidence + i, to_mask + i, to_confidence + i, count - i);
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  if (offset >= count) return;
  const uint32_t end = count - offset;
  uint32_t i = 0;
#if defined(__AVX2__)
  for (; i + 32 <= end; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i),
                        _mm256_min_epu8(load32(row + i), load32(row + i + offset)));
#endif
  for (; i + 16 <= end; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                     _mm_min_epu8(load16(row + i), load16(row + i + offset)));
  plain::window_min_widen(row + i, count - i, offset);
}

void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence, uint32_t stride,
                          uint32_t rows, uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  // Column blocks, each taken down all rows in registers: one store per
  // block instead of one per row.
  uint32_t i = 0;
#if defined(__AVX2__)
  // Two vectors per plane: whole cache lines of each row per step.
  for (; i + 64 <= count; i += 64) {
    __m256i m0 = load32(mask + i), m1 = load32(mask + i + 32);
    __m256i c0 = load32(confidence + i), c1 = load32(confidence + i + 32);
    const uint8_t* m_at = mask + i;
    const uint8_t* c_at = confidence + i;
    for (uint32_t r = 1; r < rows; ++r) {
      m_at += stride;
      c_at += stride;
      m0 = _mm256_min_epu8(m0, load32(m_at));
      m1 = _mm256_min_epu8(m1, load32(m_at + 32));
      c0 = _mm256_min_epu8(c0, load32(c_at));
      c1 = _mm256_min_epu8(c1, load32(c_at + 32));
    }
    const __m256i zero = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_mask + i), m0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_mask + i + 32), m1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_confidence + i),
                        _mm256_and_si256(c0, _mm256_sub_epi8(zero, m0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_confidence + i + 32),
                        _mm256_and_si256(c1, _mm256_sub_epi8(zero, m1)));
  }
  for (; i + 32 <= count; i += 32) {
    __m256i m = load32(mask + i);
    __m256i c = load32(confidence + i);
    for (uint32_t r = 1; r < rows; ++r) {
      m = _mm256_min_epu8(m, load32(mask + r * stride + i));
      c = _mm256_min_epu8(c, load32(confidence + r * stride + i));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_mask + i), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_confidence + i),
                        _mm256_and_si256(c, _mm256_sub_epi8(_mm256_setzero_si256(), m)));
  }
#endif
  for (; i + 16 <= count; i += 16) {
    __m128i m = load16(mask + i);
    __m128i c = load16(confidence + i);
    for (uint32_t r = 1; r < rows; ++r) {
      m = _mm_min_epu8(m, load16(mask + r * stride + i));
      c = _mm_min_epu8(c, load16(confidence + r * stride + i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + i), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_confidence + i),
                     _mm_and_si128(c, _mm_sub_epi8(_mm_setzero_si128(), m)));
  }
  plain::cover_rows_premasked(mask + i, confidence + i, stride, rows, to_mask + i,
                              to_confidence + i, count - i);
}

namespace {

// Vector width for the window kernels: AVX2 where the build has it.
#if defined(__AVX2__)
struct Bytes {
  using V = __m256i;
  static constexpr uint32_t kWidth = 32;
  static V load(const uint8_t* p) { return load32(p); }
  static V min(V a, V b) { return _mm256_min_epu8(a, b); }
  static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};
#else
struct Bytes {
  using V = __m128i;
  static constexpr uint32_t kWidth = 16;
  static V load(const uint8_t* p) { return load16(p); }
  static V min(V a, V b) { return _mm_min_epu8(a, b); }
  static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};
#endif

// Minima over kSpan bytes for the kWidth windows from p, as a tree so the
// loads and comparisons overlap.
template <uint32_t kSpan>
inline Bytes::V span_min(const uint8_t* p) {
  if constexpr (kSpan == 1) {
    return Bytes::load(p);
  } else {
    constexpr uint32_t kHalf = kSpan / 2;
    return Bytes::min(span_min<kHalf>(p), span_min<kSpan - kHalf>(p + kHalf));
  }
}

#if defined(__AVX2__)
// The same minima with the bytes at even shifts taken from two loads by
// in-lane byte alignment instead of further loads, which share the load
// ports with the odd shifts; reads p .. p + 47.
template <uint32_t kShift>
inline __m256i shifted(const uint8_t* p, __m256i low, __m256i high) {
  if constexpr (kShift % 2 == 0)
    return _mm256_alignr_epi8(high, low, kShift);
  else
    return load32(p + kShift);
}

template <uint32_t kSpan, uint32_t... kShift>
inline __m256i span_min_aligned(const uint8_t* p, std::integer_sequence<uint32_t, kShift...>) {
  const __m256i low = load32(p), high = load32(p + 16);
  __m256i m = low;
  ((m = _mm256_min_epu8(m, shifted<kShift + 1>(p, low, high))), ...);
  return m;
}

template <uint32_t kSpan>
inline __m256i span_min_inner(const uint8_t* p) {
  return span_min_aligned<kSpan>(p, std::make_integer_sequence<uint32_t, kSpan - 1>());
}
#else
template <uint32_t kSpan>
inline Bytes::V span_min_inner(const uint8_t* p) {
  return span_min<kSpan>(p);
}
#endif

// In place. The blocks at the end are taken first, while their bytes are
// untouched: the block where the full-width loop stops and the last full
// block, which may overlap it and then agrees with it. The loop's last block
// reads only bytes below them or inside them, still untouched; the loop's
// blocks end at least 16 bytes before `end`, so their reads stay in the row.
template <uint32_t kSpan>
void window_min_span_blocks(uint8_t* row, uint32_t end) {
  constexpr uint32_t kW = Bytes::kWidth;
  const uint32_t stop = (end - kW) / kW * kW;
  const Bytes::V at_stop = span_min<kSpan>(row + stop);
  const Bytes::V last = span_min<kSpan>(row + end - kW);
  for (uint32_t i = 0; i < stop; i += kW) Bytes::store(row + i, span_min_inner<kSpan>(row + i));
  Bytes::store(row + stop, at_stop);
  Bytes::store(row + end - kW, last);
}

}  // namespace

void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  if (span > count || count - span + 1 < Bytes::kWidth) {
    plain::window_min_span(row, count, span);
    return;
  }
  const uint32_t end = count - span + 1;  // windows that fit
  switch (span) {
    case 1: return;
    case 2: return window_min_span_blocks<2>(row, end);
    case 3: return window_min_span_blocks<3>(row, end);
    case 4: return window_min_span_blocks<4>(row, end);
    case 5: return window_min_span_blocks<5>(row, end);
    case 6: return window_min_span_blocks<6>(row, end);
    case 7: return window_min_span_blocks<7>(row, end);
    case 8: return window_min_span_blocks<8>(row, end);
    default: plain::window_min_span(row, count, span);
  }
}

#if defined(__SSSE3__)
namespace {

constexpr uint32_t kMaxPickShuffle = 8;  // steps 2..8 pick by shuffles

// Byte shuffles that pick bytes 0, k, .. 15k out of the 16k bytes of
// 16-byte chunks 0..k-1: chunk j supplies output t when kt lies in it.
struct PickShuffles {
  alignas(16) int8_t control[kMaxPickShuffle + 1][kMaxPickShuffle][16];
  constexpr PickShuffles() : control() {
    for (uint32_t k = 2; k <= kMaxPickShuffle; ++k)
      for (uint32_t j = 0; j < k; ++j)
        for (uint32_t t = 0; t < 16; ++t) {
          const uint32_t at = k * t;
          control[k][j][t] =
              at >= 16 * j && at < 16 * j + 16 ? static_cast<int8_t>(at - 16 * j) : int8_t{-128};
        }
  }
};
constexpr PickShuffles kPickShuffles;

template <uint32_t kStep>
inline __m128i pick_shuffled(const uint8_t* from) {
  __m128i out = _mm_setzero_si128();
  for (uint32_t j = 0; j < kStep; ++j)
    out = _mm_or_si128(out, _mm_shuffle_epi8(load16(from + 16 * j),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                 kPickShuffles.control[kStep][j]))));
  return out;
}

// Blocks of 16 picks whose kStep chunks end within the bytes the picks
// span, (count - 1) * kStep + 1; returns the picks done.
template <uint32_t kStep>
uint32_t pick_blocks(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                     uint8_t* to_confidence, uint32_t count) {
  uint32_t x = 0;
  for (; x + 16 <= count && (x + 16) * kStep <= (count - 1) * kStep + 1; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + x),
                     pick_shuffled<kStep>(mask + x * kStep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_confidence + x),
                     pick_shuffled<kStep>(confidence + x * kStep));
  }
  return x;
}

}  // namespace
#endif

void pick_every(const uint8_t* mask, const uint8_t* confidence, uint32_t step, uint8_t* to_mask,
                uint8_t* to_confidence, uint32_t count) {
  uint32_t x = 0;
#if defined(__SSSE3__)
  // Small steps: 16 picks from a few 16-byte loads and byte shuffles.
  switch (step) {
    case 2: x = pick_blocks<2>(mask, confidence, to_mask, to_confidence, count); break;
    case 3: x = pick_blocks<3>(mask, confidence, to_mask, to_confidence, count); break;
    case 4: x = pick_blocks<4>(mask, confidence, to_mask, to_confidence, count); break;
    case 5: x = pick_blocks<5>(mask, confidence, to_mask, to_confidence, count); break;
    case 6: x = pick_blocks<6>(mask, confidence, to_mask, to_confidence, count); break;
    case 7: x = pick_blocks<7>(mask, confidence, to_mask, to_confidence, count); break;
    case 8: x = pick_blocks<8>(mask, confidence, to_mask, to_confidence, count); break;
    default: break;
  }
#endif
  // Otherwise 16 gathered picks per vector store.
  uint32_t at = x * step;
  for (; x + 16 <= count; x += 16, at += 16 * step) {
    __m128i m, c;
    pick16(mask + at, confidence + at, step, &m, &c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_mask + x), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to_confidence + x), c);
  }
  plain::pick_every(mask + at, confidence + at, step, to_mask + x, to_confidence + x, count - x);
}

}  // namespace NAIL_ROWS_X86_SET
}  // namespace nailrows

#endif  // NAIL_ROWS_X86
