// Cover rows (mask to camera), plain forms: the definitions the SIMD forms
// are held to.
//
// A camera pixel is marked when every cell of its rectangle is, and then
// takes their lowest confidence, else 0. With premasked confidence
// confidence & -mask (0 where the mask is 0), the minimum of the premasked
// confidences over the rectangle is exactly that camera confidence: an
// unmarked cell contributes 0, the least byte; and the minimum of the mask
// bytes (all 0 or 1) is their AND. Minima split freely over rows and
// columns, and min(c) & -min(m) equals the minimum of the premasked values,
// so rows may be combined first and premasked once.
#include "byte_words.h"
#include "row_kernels.h"

namespace nailrows {
namespace plain {
namespace {

using bytewords::load4;
using bytewords::min_bytes;
using bytewords::negate_bytes;
using bytewords::store4;

inline uint8_t min_byte(uint8_t a, uint8_t b) { return b < a ? b : a; }

// GCC 12 vectorises word stores at a stride (runs of repeat_bytes) for NEON
// into single-lane VFP stores, which fault on an unaligned address although
// the stores are unaligned ones; the scalar loop is what is wanted anyway.
#if defined(__GNUC__) && !defined(__clang__)
#define NAIL_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define NAIL_NO_VECTORIZE
#endif

// row[i] = min(row[i], row[i + offset]) for i + offset < count, in
// increasing i: each word reads row[i + offset ...] before anything at or
// after row[i] is written.
void widen_in_place(uint8_t* row, uint32_t count, uint32_t offset) {
  if (offset >= count) return;
  const uint32_t n = count - offset;
  uint8_t* at = row;
  for (uint32_t words = n / 4; words != 0; --words, at += 4)
    store4(at, min_bytes(load4(at), load4(at + offset)));
  for (uint8_t* const end = row + n; at != end; ++at) *at = min_byte(at[0], at[offset]);
}

}  // namespace

bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  // Any byte above 1 has a bit above bit 0; OR-ing all of them keeps the
  // loop branch-free.
  uint32_t seen = 0;
  const uint8_t* at = bytes;
  for (uint32_t blocks = count / 16; blocks != 0; --blocks, at += 16)
    seen |= load4(at) | load4(at + 4) | load4(at + 8) | load4(at + 12);
  for (const uint8_t* const end = bytes + count; at != end; ++at) seen |= *at;
  return (seen & 0xFEFEFEFEu) == 0;
}

// to_mask[i] = mask[i], to_confidence[i] = confidence[i] & -mask[i].
void cover_row_premask(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                       uint8_t* to_confidence, uint32_t count) {
  uint32_t i = 0;
  for (uint32_t words = count / 4; words != 0; --words, i += 4) {
    // Both words are read before either is written: the outputs may be the inputs.
    const uint32_t m = load4(mask + i);
    const uint32_t c = load4(confidence + i);
    store4(to_confidence + i, c & negate_bytes(m));
    store4(to_mask + i, m);
  }
  for (; i < count; ++i) {
    const uint8_t m = mask[i];
    to_confidence[i] = confidence[i] & static_cast<uint8_t>(0u - m);
    to_mask[i] = m;
  }
}

// to[i] = min(first[i], second[i]) for the mask and the confidence rows.
void cover_row_min2(const uint8_t* __restrict first_mask,
                    const uint8_t* __restrict first_confidence,
                    const uint8_t* __restrict second_mask,
                    const uint8_t* __restrict second_confidence, uint8_t* __restrict to_mask,
                    uint8_t* __restrict to_confidence, uint32_t count) {
  uint32_t i = 0;
  for (uint32_t words = count / 4; words != 0; --words, i += 4) {
    store4(to_mask + i, min_bytes(load4(first_mask + i), load4(second_mask + i)));
    store4(to_confidence + i, min_bytes(load4(first_confidence + i), load4(second_confidence + i)));
  }
  for (; i < count; ++i) {
    to_mask[i] = min_byte(first_mask[i], second_mask[i]);
    to_confidence[i] = min_byte(first_confidence[i], second_confidence[i]);
  }
}

// m = min over r of mask[r * stride + i], c likewise; to_mask[i] = m,
// to_confidence[i] = c & -m. Four columns at a time down the rows.
void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence, uint32_t stride,
                          uint32_t rows, uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  const uint32_t end = rows * stride;  // offset of the row after the last
  uint32_t i = 0;
  for (uint32_t words = count / 4; words != 0; --words, i += 4) {
    const uint8_t* m_at = mask + i;
    const uint8_t* c_at = confidence + i;
    uint32_t m = load4(m_at);
    uint32_t c = load4(c_at);
    for (uint32_t offset = stride; offset < end; offset += stride) {
      m = min_bytes(m, load4(m_at + offset));
      c = min_bytes(c, load4(c_at + offset));
    }
    store4(to_mask + i, m);
    store4(to_confidence + i, c & negate_bytes(m));
  }
  for (; i < count; ++i) {
    uint8_t m = mask[i];
    uint8_t c = confidence[i];
    for (uint32_t offset = stride; offset < end; offset += stride) {
      m = min_byte(m, mask[offset + i]);
      c = min_byte(c, confidence[offset + i]);
    }
    to_mask[i] = m;
    to_confidence[i] = c & static_cast<uint8_t>(0u - m);
  }
}

// out[c * factor + k] = in[c] for k < factor. Each run is written with
// word stores that may reach up to 3 bytes past it: the runs after it
// overwrite those bytes, as they are written in increasing order, so only
// the last runs need byte stores where the row ends.
NAIL_NO_VECTORIZE void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor,
                                    uint8_t* out) {
  if (factor == 0) return;
  // From the start of a run before the last 4, at least 5 * factor >=
  // factor + 3 bytes of the row are left: room for its word stores.
  const uint32_t early = count > 4 ? count - 4 : 0;
  const uint8_t* const early_end = in + early;
  uint8_t* run = out;
  const uint8_t* byte = in;
  if (factor <= 4) {
    for (; byte != early_end; ++byte, run += factor) store4(run, *byte * 0x01010101u);
  } else if (factor <= 8) {
    for (; byte != early_end; ++byte, run += factor) {
      const uint32_t word = *byte * 0x01010101u;
      store4(run, word);
      store4(run + 4, word);
    }
  } else {
    for (; byte != early_end; ++byte, run += factor) {
      const uint32_t word = *byte * 0x01010101u;
      for (uint32_t k = 0; k < factor; k += 4) store4(run + k, word);
    }
  }
  const uint32_t total = count * factor;
  uint32_t at = early * factor;
  for (uint32_t c = early; c < count; ++c) {
    const uint32_t word = in[c] * 0x01010101u;
    const uint32_t end = at + factor;
    for (; at < end && total - at >= 4; at += 4) store4(out + at, word);
    for (; at < end; ++at) out[at] = in[c];
    at = end;
  }
}

// row[i] = min(row[i .. i + span - 1]) for i + span <= count. Computed by
// widening: when row[i] holds the minimum over [i, i + w) (windows cut at
// the row's end), min(row[i], row[i + d]) for d <= w holds it over
// [i, i + w + d). Widening by 1, 2, 4, ... and then by the rest takes
// about log2(span) passes instead of span - 1 minima per byte. The passes
// also change the last span - 1 bytes, which are no window's start and
// must keep their values: they are put back from a copy.
void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  if (span <= 1 || span > count) return;
  constexpr uint32_t kMaxKept = 64;
  const uint32_t kept = span - 1;
  if (kept > kMaxKept) {  // long windows: one at a time, in increasing i
    for (uint32_t i = 0; i + span <= count; ++i) {
      uint8_t low = row[i];
      for (uint32_t k = 1; k < span; ++k) low = min_byte(low, row[i + k]);
      row[i] = low;
    }
    return;
  }
  uint8_t tail[kMaxKept];
  uint8_t* const tail_at = row + count - kept;
  for (uint32_t k = 0; k < kept; ++k) tail[k] = tail_at[k];
  for (uint32_t width = 1; width < span;) {
    const uint32_t offset = width < span - width ? width : span - width;
    widen_in_place(row, count, offset);
    width += offset;
  }
  for (uint32_t k = 0; k < kept; ++k) tail_at[k] = tail[k];
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  widen_in_place(row, count, offset);
}

void pick_every(const uint8_t* mask, const uint8_t* confidence, uint32_t step, uint8_t* to_mask,
                uint8_t* to_confidence, uint32_t count) {
  // Four picks per word store: stores, not loads, bound this loop.
  uint32_t x = 0;
  uint32_t at = 0;
  for (; x + 4 <= count; x += 4) {
    uint32_t m = 0;
    uint32_t c = 0;
    for (uint32_t k = 0; k < 4; ++k, at += step) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      const uint32_t shift = 8 * (3 - k);
#else
      const uint32_t shift = 8 * k;
#endif
      m |= static_cast<uint32_t>(mask[at]) << shift;
      c |= static_cast<uint32_t>(confidence[at]) << shift;
    }
    __builtin_memcpy(to_mask + x, &m, 4);
    __builtin_memcpy(to_confidence + x, &c, 4);
  }
  for (; x < count; ++x, at += step) {
    to_mask[x] = mask[at];
    to_confidence[x] = confidence[at];
  }
}

}  // namespace plain
}  // namespace nailrows
