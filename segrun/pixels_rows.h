// Row kernels behind the transforms in pixels.cpp.
//
// Each kernel that has a SIMD form also has a plain form beside it
// (pixels_rows.cpp): the plain form is the definition, serves the tails of
// the SIMD loops and every target without SIMD, and the SIMD forms
// (pixels_rows_x86.cpp and mask_rows_x86.cpp, pixels_rows_neon.cpp and
// mask_rows_neon.cpp) must give the same bytes. The form is chosen at
// compile time from the target's flags: SSE2 is part of every x86-64;
// SSSE3, SSE4.1 and AVX2 are used when the build enables them (NAIL_NATIVE);
// NEON on ARM when enabled. There is no run-time dispatch and no state.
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

// Strided rows: a column table that steps evenly, columns[i] = first +
// step * i, lets 16 pixels come from a few 16-byte loads and byte shuffles
// (SSSE3) instead of 16 gathered loads. Shuffle controls for one step,
// prepared once per call: window w of the luma supplies output byte t from
// its byte step * t - 16w, and likewise for the chroma pairs of 8 pixels.
#if NAIL_ROWS_X86 && defined(__SSSE3__)
constexpr bool kStridedRows = true;
#else
constexpr bool kStridedRows = false;
#endif
constexpr uint32_t kMaxStride = 8;  // steps 2..8 take the strided rows

struct StridedShuffles {
  uint32_t step;
  uint32_t luma_windows;    // 16-byte loads per 16 pixels
  uint32_t chroma_windows;  // 16-byte loads per 8 chroma pairs
  alignas(16) int8_t luma[kMaxStride][16];
  alignas(16) int8_t chroma[kMaxStride][16];
};

// For first and step (2..kMaxStride) of a column table.
void prepare_strided(uint32_t first, uint32_t step, StridedShuffles* shuffles);

#if NAIL_ROWS_X86 && defined(__SSSE3__)
// The row of columns first + step * i for i < count; camera_width bounds
// the loads (no byte at or past it is read).
void strided_row_rgb_x86(const uint8_t* luma, const uint8_t* chroma,
                         const StridedShuffles& shuffles, uint32_t first,
                         uint32_t camera_width, const uint16_t* columns,
                         uint8_t* rgb, uint32_t count);
#endif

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

// Writes `copies` copies of the width bytes at row right after it, at
// row + width, row + 2 * width, and so on.
void replicate_row_plain(uint8_t* row, uint32_t width, uint32_t copies);
#if NAIL_ROWS_X86
void replicate_row_x86(uint8_t* row, uint32_t width, uint32_t copies);
#endif

inline void replicate_row(uint8_t* row, uint32_t width, uint32_t copies) {
#if NAIL_ROWS_X86
  replicate_row_x86(row, width, copies);
#else
  replicate_row_plain(row, width, copies);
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
// to_mask = mask, to_confidence = confidence & -mask. The outputs may be the
// inputs themselves.
void cover_row_premask_plain(const uint8_t* mask, const uint8_t* confidence,
                             uint8_t* to_mask, uint8_t* to_confidence,
                             uint32_t count);
#if NAIL_ROWS_X86
void cover_row_premask_x86(const uint8_t* mask, const uint8_t* confidence,
                           uint8_t* to_mask, uint8_t* to_confidence,
                           uint32_t count);
#endif
#if NAIL_ROWS_NEON
void cover_row_premask_neon(const uint8_t* mask, const uint8_t* confidence,
                            uint8_t* to_mask, uint8_t* to_confidence,
                            uint32_t count);
#endif

inline void cover_row_premask(const uint8_t* mask, const uint8_t* confidence,
                              uint8_t* to_mask, uint8_t* to_confidence,
                              uint32_t count) {
#if NAIL_ROWS_X86
  cover_row_premask_x86(mask, confidence, to_mask, to_confidence, count);
#elif NAIL_ROWS_NEON
  cover_row_premask_neon(mask, confidence, to_mask, to_confidence, count);
#else
  cover_row_premask_plain(mask, confidence, to_mask, to_confidence, count);
#endif
}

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

// The minimum over `rows` rows, `stride` bytes apart, of mask and of
// confidence, premasked: to_mask[i] = min_r mask[r * stride + i], and
// to_confidence[i] = (min_r confidence[r * stride + i]) & -to_mask[i],
// which is the minimum of the rows' premasked confidences.
void cover_rows_premasked_plain(const uint8_t* mask, const uint8_t* confidence,
                                uint32_t stride, uint32_t rows, uint8_t* to_mask,
                                uint8_t* to_confidence, uint32_t count);
#if NAIL_ROWS_X86
void cover_rows_premasked_x86(const uint8_t* mask, const uint8_t* confidence,
                              uint32_t stride, uint32_t rows, uint8_t* to_mask,
                              uint8_t* to_confidence, uint32_t count);
#endif
#if NAIL_ROWS_NEON
void cover_rows_premasked_neon(const uint8_t* mask, const uint8_t* confidence,
                               uint32_t stride, uint32_t rows, uint8_t* to_mask,
                               uint8_t* to_confidence, uint32_t count);
#endif

inline void cover_rows_premasked(const uint8_t* mask, const uint8_t* confidence,
                                 uint32_t stride, uint32_t rows, uint8_t* to_mask,
                                 uint8_t* to_confidence, uint32_t count) {
#if NAIL_ROWS_X86
  cover_rows_premasked_x86(mask, confidence, stride, rows, to_mask, to_confidence, count);
#elif NAIL_ROWS_NEON
  cover_rows_premasked_neon(mask, confidence, stride, rows, to_mask, to_confidence, count);
#else
  cover_rows_premasked_plain(mask, confidence, stride, rows, to_mask, to_confidence, count);
#endif
}

// In place, for i + span <= count: row[i] = min(row[i .. i + span - 1]).
// The other bytes keep their values.
void window_min_span_plain(uint8_t* row, uint32_t count, uint32_t span);
#if NAIL_ROWS_X86
void window_min_span_x86(uint8_t* row, uint32_t count, uint32_t span);
#endif
#if NAIL_ROWS_NEON
void window_min_span_neon(uint8_t* row, uint32_t count, uint32_t span);
#endif

inline void window_min_span(uint8_t* row, uint32_t count, uint32_t span) {
#if NAIL_ROWS_X86
  window_min_span_x86(row, count, span);
#elif NAIL_ROWS_NEON
  window_min_span_neon(row, count, span);
#else
  window_min_span_plain(row, count, span);
#endif
}

// to[x] = from[step * x] for x < count, for both rows.
void pick_every_plain(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                      uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
#if NAIL_ROWS_X86
void pick_every_x86(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                    uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
#endif

inline void pick_every(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                       uint8_t* to_mask, uint8_t* to_confidence, uint32_t count) {
#if NAIL_ROWS_X86
  pick_every_x86(mask, confidence, step, to_mask, to_confidence, count);
#else
  pick_every_plain(mask, confidence, step, to_mask, to_confidence, count);
#endif
}

// In place, for i + offset < count: row[i] = min(row[i], row[i + offset]).
// Where row[i] held the minimum over [i, i + w), it then holds the minimum
// over [i, i + w + offset), for any offset <= w (windows cut short by the
// row's end stay cut short).
void window_min_widen_plain(uint8_t* row, uint32_t count, uint32_t offset);
#if NAIL_ROWS_X86
void window_min_widen_x86(uint8_t* row, uint32_t count, uint32_t offset);
#endif
#if NAIL_ROWS_NEON
void window_min_widen_neon(uint8_t* row, uint32_t count, uint32_t offset);
#endif

inline void window_min_widen(uint8_t* row, uint32_t count, uint32_t offset) {
#if NAIL_ROWS_X86
  window_min_widen_x86(row, count, offset);
#elif NAIL_ROWS_NEON
  window_min_widen_neon(row, count, offset);
#else
  window_min_widen_plain(row, count, offset);
#endif
}

}  // namespace nailrows

#endif
