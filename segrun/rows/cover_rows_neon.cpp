// NEON forms of the cover rows for ARMv7-A.
#include "rows_select.h"

#if NAIL_ROWS_NEON

#include <arm_neon.h>

namespace nailrows {
namespace neon {
namespace {

// 0 - m per byte (0x00 or 0xFF for mask bytes 0 and 1).
inline uint8x16_t vnegq_s8_as_u8(uint8x16_t m) {
  return vreinterpretq_u8_s8(vnegq_s8(vreinterpretq_s8_u8(m)));
}

}  // namespace

// Any byte above 1 has a bit above bit 0: OR 64 bytes a step into two
// accumulators, the last step ending at count (overlap changes no OR).
bool bytes_binary(const uint8_t* bytes, uint32_t count) {
  if (count < 64) return plain::bytes_binary(bytes, count);
  uint8x16_t seen0 = vdupq_n_u8(0), seen1 = vdupq_n_u8(0);
  const uint8_t* last = bytes + count - 64;
  uint32_t blocks = count / 64;
  __asm__ volatile(
      "1:\n\t"
      "vld1.8 {d0-d3}, [%[in]]!\n\t"
      "vld1.8 {d4-d7}, [%[in]]!\n\t"
      "vorr %q[seen0], %q[seen0], q0\n\t"
      "vorr %q[seen1], %q[seen1], q1\n\t"
      "subs %[blocks], %[blocks], #1\n\t"
      "vorr %q[seen0], %q[seen0], q2\n\t"
      "vorr %q[seen1], %q[seen1], q3\n\t"
      "bne 1b\n\t"
      : [in] "+r"(bytes), [blocks] "+r"(blocks), [seen0] "+w"(seen0), [seen1] "+w"(seen1)
      :
      : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "cc", "memory");
  if (count % 64 != 0)
    for (uint32_t k = 0; k < 64; k += 16) seen0 = vorrq_u8(seen0, vld1q_u8(last + k));
  const uint8x16_t seen = vorrq_u8(seen0, seen1);
  const uint64x2_t words = vreinterpretq_u64_u8(vandq_u8(seen, vdupq_n_u8(0xFE)));
  return (vgetq_lane_u64(words, 0) | vgetq_lane_u64(words, 1)) == 0;
}

// Loads come before stores, so the outputs may be the inputs; widening reads
// bytes at i + offset or later, which still hold the old minima.
void cover_row_premask(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                       uint8_t* to_confidence, uint32_t count) {
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t m = vld1q_u8(mask + i);
    const uint8x16_t c = vld1q_u8(confidence + i);
    vst1q_u8(to_mask + i, m);
    vst1q_u8(to_confidence + i, vandq_u8(c, vnegq_s8_as_u8(m)));
  }
  plain::cover_row_premask(mask + i, confidence + i, to_mask + i, to_confidence + i, count - i);
}

void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
  if (offset >= count) return;
  const uint32_t end = count - offset;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16)
    vst1q_u8(row + i, vminq_u8(vld1q_u8(row + i), vld1q_u8(row + i + offset)));
  plain::window_min_widen(row + i, count - i, offset);
}

// 32 bytes of each row a step, down the rows with one pointer per buffer
// (a load that steps by the stride), then premasked and stored as one
// register list each; the last step ends at count and may overlap the one
// before, which writes the same bytes again.
void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence, uint32_t stride,
                          uint32_t rows, uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
  if (count < 32 || rows < 2) {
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
    plain::cover_rows_premasked(mask + i, confidence + i, stride, rows, to_mask + i,
                                to_confidence + i, count - i);
    return;
  }
  const uint32_t back = (rows - 1) * stride;  // from the last row to the first
  uint32_t overlap = count % 32 == 0 ? 0 : 32 - count % 32;
  uint32_t blocks = count / 32;
  uint32_t r;
  for (;;) {
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d3}, [%[m]], %[stride]\n\t"
        "vld1.8 {d16-d19}, [%[c]], %[stride]\n\t"
        "subs %[r], %[rows], #1\n\t"
        "2:\n\t"
        "vld1.8 {d4-d7}, [%[m]], %[stride]\n\t"
        "vld1.8 {d20-d23}, [%[c]], %[stride]\n\t"
        "vmin.u8 q0, q0, q2\n\t"
        "vmin.u8 q1, q1, q3\n\t"
        "vmin.u8 q8, q8, q10\n\t"
        "vmin.u8 q9, q9, q11\n\t"
        "subs %[r], %[r], #1\n\t"
        "bne 2b\n\t"
        "vneg.s8 q2, q0\n\t"
        "vneg.s8 q3, q1\n\t"
        "sub %[m], %[m], %[back]\n\t"
        "sub %[c], %[c], %[back]\n\t"
        "vand q8, q8, q2\n\t"
        "vand q9, q9, q3\n\t"
        "vst1.8 {d0-d3}, [%[to_m]]!\n\t"
        "vst1.8 {d16-d19}, [%[to_c]]!\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "bne 1b\n\t"
        : [m] "+r"(mask), [c] "+r"(confidence), [to_m] "+r"(to_mask), [to_c] "+r"(to_confidence),
          [blocks] "+r"(blocks), [r] "=&r"(r)
        : [rows] "r"(rows), [stride] "r"(stride), [back] "r"(back + stride - 32)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
          "d22", "d23", "cc", "memory");
    if (overlap == 0) break;
    // Once more over a block moved back to end at count.
    blocks = 1;
    mask -= overlap;
    confidence -= overlap;
    to_mask -= overlap;
    to_confidence -= overlap;
    overlap = 0;
  }
}

void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
  if (span > count) return;
  const uint32_t end = count - span + 1;
  uint32_t i = 0;
  for (; i + 16 <= end; i += 16) {
    uint8x16_t low = vld1q_u8(row + i);
    for (uint32_t k = 1; k < span; ++k) low = vminq_u8(low, vld1q_u8(row + i + k));
    vst1q_u8(row + i, low);
  }
  plain::window_min_span(row + i, count - i, span);
}

// 32 bytes of each of the four rows a step, each loaded and stored as one
// register list; the last step ends at count and may overlap the one
// before, which writes the same bytes again (the rows are distinct).
void cover_row_min2(const uint8_t* first_mask, const uint8_t* first_confidence,
                    const uint8_t* second_mask, const uint8_t* second_confidence, uint8_t* to_mask,
                    uint8_t* to_confidence, uint32_t count) {
  if (count < 32) {
    plain::cover_row_min2(first_mask, first_confidence, second_mask, second_confidence, to_mask,
                          to_confidence, count);
    return;
  }
  uint32_t back = count % 32 == 0 ? 0 : 32 - count % 32;
  uint32_t blocks = count / 32;
  for (;;) {
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d3}, [%[a]]!\n\t"
        "vld1.8 {d4-d7}, [%[b]]!\n\t"
        "vld1.8 {d16-d19}, [%[c]]!\n\t"
        "vld1.8 {d20-d23}, [%[d]]!\n\t"
        "vmin.u8 q0, q0, q2\n\t"
        "vmin.u8 q1, q1, q3\n\t"
        "vmin.u8 q8, q8, q10\n\t"
        "vmin.u8 q9, q9, q11\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst1.8 {d0-d3}, [%[m]]!\n\t"
        "vst1.8 {d16-d19}, [%[v]]!\n\t"
        "bne 1b\n\t"
        : [a] "+r"(first_mask), [b] "+r"(second_mask), [c] "+r"(first_confidence),
          [d] "+r"(second_confidence), [m] "+r"(to_mask), [v] "+r"(to_confidence),
          [blocks] "+r"(blocks)
        :
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21",
          "d22", "d23", "cc", "memory");
    if (back == 0) break;
    // Once more over a block moved back to end at count.
    blocks = 1;
    first_mask -= back;
    second_mask -= back;
    first_confidence -= back;
    second_confidence -= back;
    to_mask -= back;
    to_confidence -= back;
    back = 0;
  }
}

namespace {

// Factors 3, 6 and 12 (the common enlargements onto 1080 or 1920 pixels),
// 16 bytes a step: a three-way interleaving store of three copies of a
// vector repeats each byte three times, and zips with itself first double
// that.
void repeat_bytes_3x(const uint8_t* in, uint32_t blocks, uint32_t factor, uint8_t* out) {
  if (factor == 12) {  // two zips, then each quarter three times
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d1}, [%[in]]!\n\t"
        "vmov q8, q0\n\t"
        "vzip.8 q0, q8\n\t"
        "vmov q1, q0\n\t"
        "vzip.8 q0, q1\n\t"
        "vmov q9, q8\n\t"
        "vzip.8 q8, q9\n\t"
        "vmov q10, q0\n\t"
        "vmov q11, q0\n\t"
        "vmov q12, q0\n\t"
        "vst3.8 {d20, d22, d24}, [%[out]]!\n\t"
        "vst3.8 {d21, d23, d25}, [%[out]]!\n\t"
        "vmov q10, q1\n\t"
        "vmov q11, q1\n\t"
        "vmov q12, q1\n\t"
        "vst3.8 {d20, d22, d24}, [%[out]]!\n\t"
        "vst3.8 {d21, d23, d25}, [%[out]]!\n\t"
        "vmov q10, q8\n\t"
        "vmov q11, q8\n\t"
        "vmov q12, q8\n\t"
        "vst3.8 {d20, d22, d24}, [%[out]]!\n\t"
        "vst3.8 {d21, d23, d25}, [%[out]]!\n\t"
        "vmov q10, q9\n\t"
        "vmov q11, q9\n\t"
        "vmov q12, q9\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst3.8 {d20, d22, d24}, [%[out]]!\n\t"
        "vst3.8 {d21, d23, d25}, [%[out]]!\n\t"
        "bne 1b\n\t"
        : [in] "+r"(in), [out] "+r"(out), [blocks] "+r"(blocks)
        :
        : "d0", "d1", "d2", "d3", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24",
          "d25", "cc", "memory");
  } else if (factor == 6) {
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d1}, [%[in]]!\n\t"
        "vmov q8, q0\n\t"
        "vzip.8 q0, q8\n\t"
        "vmov q1, q0\n\t"
        "vmov q2, q0\n\t"
        "vmov q9, q8\n\t"
        "vmov q10, q8\n\t"
        "vst3.8 {d0, d2, d4}, [%[out]]!\n\t"
        "vst3.8 {d1, d3, d5}, [%[out]]!\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst3.8 {d16, d18, d20}, [%[out]]!\n\t"
        "vst3.8 {d17, d19, d21}, [%[out]]!\n\t"
        "bne 1b\n\t"
        : [in] "+r"(in), [out] "+r"(out), [blocks] "+r"(blocks)
        :
        : "d0", "d1", "d2", "d3", "d4", "d5", "d16", "d17", "d18", "d19", "d20", "d21", "cc",
          "memory");
  } else {
    __asm__ volatile(
        "1:\n\t"
        "vld1.8 {d0-d1}, [%[in]]!\n\t"
        "vmov q1, q0\n\t"
        "vmov q2, q0\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "vst3.8 {d0, d2, d4}, [%[out]]!\n\t"
        "vst3.8 {d1, d3, d5}, [%[out]]!\n\t"
        "bne 1b\n\t"
        : [in] "+r"(in), [out] "+r"(out), [blocks] "+r"(blocks)
        :
        : "d0", "d1", "d2", "d3", "d4", "d5", "cc", "memory");
  }
}

}  // namespace

void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor, uint8_t* out) {
  if ((factor == 3 || factor == 6 || factor == 12) && count >= 16) {
    const uint32_t blocks = count / 16;
    repeat_bytes_3x(in, blocks, factor, out);
    const uint32_t done = blocks * 16;
    plain::repeat_bytes(in + done, count - done, factor, out + factor * done);
    return;
  }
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
    plain::repeat_bytes(in, count, factor, out);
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
  plain::repeat_bytes(in + c, count - c, factor, out + factor * c);
}

}  // namespace neon
}  // namespace nailrows

#endif  // NAIL_ROWS_NEON
