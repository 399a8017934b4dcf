// Row kernels behind the transforms in pixels.cpp.
//
// Each kernel that has a SIMD form also has a plain form beside it: the
// plain form is the definition, serves the tails of the SIMD loops and every
// target without SIMD, and the SIMD forms must give the same bytes. The form
// is chosen at compile time from the target's flags (SSE2 is part of every
// x86-64; AVX2 only when the build enables it; NEON on ARM when enabled), so
// there is no run-time dispatch and no state.
#ifndef SEGRUN_PIXELS_ROWS_H
#define SEGRUN_PIXELS_ROWS_H

#include <stdint.h>

#if defined(__SSE2__)
#define NAIL_ROWS_X86 1
#elif defined(__ARM_NEON)
#define NAIL_ROWS_NEON 1
#endif

namespace nailrows {

// ------------------------------------------------------------ NV12 to RGB

// BT.601 limited range, one pixel: C = max(Y - 16, 0), D = U - 128,
// E = V - 128; each sum s becomes 0 when negative, else (s + 128) >> 8
// saturated at 255.
inline uint8_t bt601_byte(int32_t sum) {
  if (sum < 0) return 0;
  const int32_t value = (sum + 128) >> 8;
  return value > 255 ? uint8_t{255} : static_cast<uint8_t>(value);
}

inline void bt601_pixel(uint32_t y, uint32_t u, uint32_t v, uint8_t* out) {
  const int32_t c = y < 16 ? 0 : static_cast<int32_t>(y) - 16;
  const int32_t d = static_cast<int32_t>(u) - 128;
  const int32_t e = static_cast<int32_t>(v) - 128;
  out[0] = bt601_byte(298 * c + 409 * e);
  out[1] = bt601_byte(298 * c - 100 * d - 208 * e);
  out[2] = bt601_byte(298 * c + 516 * d);
}

// A full-width row: pixel x takes luma[x] and the chroma pair at
// chroma[x & ~1]. Writes 3 * width bytes.
void nv12_row_rgb_plain(const uint8_t* luma, const uint8_t* chroma,
                        uint8_t* rgb, uint32_t width);
// A sampled row: pixel i takes source column columns[i].
void sampled_row_rgb_plain(const uint8_t* luma, const uint8_t* chroma,
                           const uint16_t* columns, uint8_t* rgb,
                           uint32_t count);

#if NAIL_ROWS_X86
void nv12_row_rgb_x86(const uint8_t* luma, const uint8_t* chroma,
                      uint8_t* rgb, uint32_t width);
void sampled_row_rgb_x86(const uint8_t* luma, const uint8_t* chroma,
                         const uint16_t* columns, uint8_t* rgb, uint32_t count);
#endif
#if NAIL_ROWS_NEON
void nv12_row_rgb_neon(const uint8_t* luma, const uint8_t* chroma,
                       uint8_t* rgb, uint32_t width);
void sampled_row_rgb_neon(const uint8_t* luma, const uint8_t* chroma,
                          const uint16_t* columns, uint8_t* rgb,
                          uint32_t count);
#endif

inline void nv12_row_rgb(const uint8_t* luma, const uint8_t* chroma,
                         uint8_t* rgb, uint32_t width) {
#if NAIL_ROWS_X86
  nv12_row_rgb_x86(luma, chroma, rgb, width);
#elif NAIL_ROWS_NEON
  nv12_row_rgb_neon(luma, chroma, rgb, width);
#else
  nv12_row_rgb_plain(luma, chroma, rgb, width);
#endif
}

inline void sampled_row_rgb(const uint8_t* luma, const uint8_t* chroma,
                            const uint16_t* columns, uint8_t* rgb,
                            uint32_t count) {
#if NAIL_ROWS_X86
  sampled_row_rgb_x86(luma, chroma, columns, rgb, count);
#elif NAIL_ROWS_NEON
  sampled_row_rgb_neon(luma, chroma, columns, rgb, count);
#else
  sampled_row_rgb_plain(luma, chroma, columns, rgb, count);
#endif
}

// Hints that the count bytes at row will be read soon. Only a hint: it
// neither reads nor faults.
inline void prefetch(const uint8_t* row, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 64) __builtin_prefetch(row + i);
  if (count != 0) __builtin_prefetch(row + count - 1);
}

// Copies count bytes between distinct rows, without a library call.
void copy_row_plain(const uint8_t* from, uint8_t* to, uint32_t count);
#if NAIL_ROWS_X86
void copy_row_x86(const uint8_t* from, uint8_t* to, uint32_t count);
#endif

inline void copy_row(const uint8_t* from, uint8_t* to, uint32_t count) {
#if NAIL_ROWS_X86
  copy_row_x86(from, to, count);
#else
  copy_row_plain(from, to, count);
#endif
}

// ------------------------------------------------------- probability mask

// Smallest and largest of count >= 1 values.
void int8_range_plain(const int8_t* values, uint32_t count, int8_t* lowest,
                      int8_t* highest);
#if NAIL_ROWS_X86
void int8_range_x86(const int8_t* values, uint32_t count, int8_t* lowest,
                    int8_t* highest);
#endif

inline void int8_range(const int8_t* values, uint32_t count, int8_t* lowest,
                       int8_t* highest) {
#if NAIL_ROWS_X86
  int8_range_x86(values, count, lowest, highest);
#else
  int8_range_plain(values, count, lowest, highest);
#endif
}

// mask[i] = p >= 0.5, confidence[i] = (uint8_t)(p * 255) with
// p = (float)(q[i] - zero_point) * scale, every p known to lie in 0..1.
// lowest_marked is the least q whose p reaches 0.5 (128 when none does):
// the same mask, as p is nondecreasing in q; the SIMD forms use it.
void dequantise_row_plain(const int8_t* quantised, uint32_t count,
                          int32_t zero_point, float scale, uint8_t* mask,
                          uint8_t* confidence);
#if NAIL_ROWS_X86
void dequantise_row_x86(const int8_t* quantised, uint32_t count,
                        int32_t zero_point, float scale, int32_t lowest_marked,
                        uint8_t* mask, uint8_t* confidence);
#endif
#if NAIL_ROWS_NEON
void dequantise_row_neon(const int8_t* quantised, uint32_t count,
                         int32_t zero_point, float scale, uint8_t* mask,
                         uint8_t* confidence);
#endif

inline void dequantise_row(const int8_t* quantised, uint32_t count,
                           int32_t zero_point, float scale,
                           int32_t lowest_marked, uint8_t* mask,
                           uint8_t* confidence) {
#if NAIL_ROWS_X86
  dequantise_row_x86(quantised, count, zero_point, scale, lowest_marked, mask,
                     confidence);
#elif NAIL_ROWS_NEON
  (void)lowest_marked;
  dequantise_row_neon(quantised, count, zero_point, scale, mask, confidence);
#else
  (void)lowest_marked;
  dequantise_row_plain(quantised, count, zero_point, scale, mask, confidence);
#endif
}

// --------------------------------------------------------- mask to camera
//
// A cover row is a mask row and its confidence row. "Premasked" confidence
// is confidence & -mask: 0 where the mask is 0. The minimum of premasked
// confidences over a rectangle is exactly the camera confidence that the
// cover rule gives (0 when any cell is unmarked, else the lowest), and the
// minimum of the mask bytes (all 0 or 1) is their AND.

// True when every byte is 0 or 1.
bool bytes_binary(const uint8_t* bytes, uint32_t count);

// to = from (both rows).
void cover_row_copy(const uint8_t* mask, const uint8_t* confidence,
                    uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
// to = min(to, from), byte by byte (both rows).
void cover_row_min(const uint8_t* mask, const uint8_t* confidence,
                   uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
// to_mask = mask, to_confidence = confidence & -mask. The outputs may be the
// inputs themselves.
void cover_row_premask(const uint8_t* mask, const uint8_t* confidence,
                       uint8_t* to_mask, uint8_t* to_confidence,
                       uint32_t count);
// to = min(first, second), byte by byte (both rows).
void cover_row_min2(const uint8_t* first_mask, const uint8_t* first_confidence,
                    const uint8_t* second_mask,
                    const uint8_t* second_confidence, uint8_t* to_mask,
                    uint8_t* to_confidence, uint32_t count);
// Repeats each of count bytes factor times in a row: writes exactly
// count * factor bytes.
void repeat_bytes_plain(const uint8_t* in, uint32_t count, uint32_t factor,
                        uint8_t* out);
#if NAIL_ROWS_X86
void repeat_bytes_x86(const uint8_t* in, uint32_t count, uint32_t factor,
                      uint8_t* out);
#endif
#if NAIL_ROWS_NEON
void repeat_bytes_neon(const uint8_t* in, uint32_t count, uint32_t factor,
                       uint8_t* out);
#endif

inline void repeat_bytes(const uint8_t* in, uint32_t count, uint32_t factor,
                         uint8_t* out) {
#if NAIL_ROWS_X86
  repeat_bytes_x86(in, count, factor, out);
#elif NAIL_ROWS_NEON
  repeat_bytes_neon(in, count, factor, out);
#else
  repeat_bytes_plain(in, count, factor, out);
#endif
}

// In place, for i + half < count: row[i] = min(row[i], row[i + half]). Turns
// minima over windows of half bytes into minima over windows of 2 * half.
void window_min_double(uint8_t* row, uint32_t count, uint32_t half);

}  // namespace nailrows

#endif
