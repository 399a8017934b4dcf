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
#include "row_kernels.h"

namespace nailrows {
namespace plain {
namespace {

inline uint8_t min_byte(uint8_t a, uint8_t b) { return b < a ? b : a; }

}  // namespace

bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  // Any byte above 1 has a bit above bit 0; OR-ing all of them keeps the
  // loop branch-free and vectorised.
  uint8_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) seen |= bytes[i];
  return (seen & 0xFEu) == 0;
}

void cover_row_premask(const uint8_t* mask, const uint8_t* confidence,
                       uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t m = mask[i];
    to_confidence[i] = confidence[i] & static_cast<uint8_t>(0u - m);
    to_mask[i] = m;
  }
}

void cover_row_min2(const uint8_t* __restrict first_mask,
                    const uint8_t* __restrict first_confidence,
                    const uint8_t* __restrict second_mask,
                    const uint8_t* __restrict second_confidence,
                    uint8_t* __restrict to_mask,
                    uint8_t* __restrict to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    to_mask[i] = min_byte(first_mask[i], second_mask[i]);
    to_confidence[i] = min_byte(first_confidence[i], second_confidence[i]);
  }
}

void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence,
                          uint32_t stride, uint32_t rows, uint8_t* to_mask,
                          uint8_t* to_confidence, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t m = mask[i];
    uint8_t c = confidence[i];
    for (uint32_t r = 1; r < rows; ++r) {
      m = min_byte(m, mask[r * stride + i]);
      c = min_byte(c, confidence[r * stride + i]);
    }
    to_mask[i] = m;
    to_confidence[i] = c & static_cast<uint8_t>(0u - m);
  }
}

void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor,
                  uint8_t* out) {
  const uint32_t total = count * factor;
  for (uint32_t c = 0; c < count; ++c) {
    const uint64_t pattern = in[c] * 0x0101010101010101ull;
    const uint32_t end = (c + 1) * factor;
    // 8-byte stores; where one reaches past this run the runs after it
    // overwrite the extra bytes, so only the end of the row is written
    // byte by byte.
    uint32_t at = c * factor;
    for (; at < end && at + 8 <= total; at += 8)
      __builtin_memcpy(out + at, &pattern, 8);
    for (; at < end; ++at) out[at] = in[c];
  }
}

void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  // Forward order: every byte is read before it is written.
  for (uint32_t i = 0; i + span <= count; ++i) {
    uint8_t low = row[i];
    for (uint32_t k = 1; k < span; ++k) low = min_byte(low, row[i + k]);
    row[i] = low;
  }
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  // Forward order: row[i + offset] is read before it is written.
  for (uint32_t i = 0; i + offset < count; ++i)
    row[i] = min_byte(row[i], row[i + offset]);
}

void pick_every(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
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
