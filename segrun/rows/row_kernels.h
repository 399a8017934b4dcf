// The row kernels behind the transforms in ../pixels: one signature per
// kernel, shared by all its forms; the table of kernels, from which every
// list of them is made; and the plain set.
//
// A plain form (namespace nailrows::plain, files *_rows.cpp) is the
// definition of its kernel, serves the tails of the SIMD loops and every
// target without SIMD. The SIMD forms (nailrows::sse2, sse41, avx2 in
// *_x86.cpp, nailrows::neon in *_neon.cpp) must give the same bytes.
// rows_select.h picks the set that the transforms call.
#ifndef SEGRUN_ROWS_ROW_KERNELS_H
#define SEGRUN_ROWS_ROW_KERNELS_H

#include <stdint.h>

namespace nailrows {

// ------------------------------------------------------------ NV12 to RGB

// A full-width row: pixel x takes luma[x] and the chroma pair at
// chroma[x & ~1]. Writes 3 * width bytes.
using Nv12Row = void(const uint8_t* luma, const uint8_t* chroma, uint8_t* rgb, uint32_t width);
// A sampled row: pixel i takes source column columns[i].
using SampledRow = void(const uint8_t* luma, const uint8_t* chroma, const uint16_t* columns,
                        uint8_t* rgb, uint32_t count);

// Strided rows: a column table that steps evenly, columns[i] = first +
// step * i, lets 16 pixels come from a few 16-byte loads and byte shuffles
// instead of 16 gathered loads. Shuffle controls for one step, prepared once
// per call: window w of the luma supplies output byte t from its byte
// step * t - 16w, and likewise for the chroma pairs of 8 pixels.
constexpr uint32_t kMaxStride = 8;  // steps 2..8 take the strided rows

struct StridedShuffles {
  uint32_t step;
  uint32_t luma_windows;    // 16-byte loads per 16 pixels
  uint32_t chroma_windows;  // 16-byte loads per 8 chroma pairs
  alignas(16) int8_t luma[kMaxStride][16];
  alignas(16) int8_t chroma[kMaxStride][16];
};

// The step of a table of count entries that steps evenly by 2..kMaxStride
// (count >= 16), else 0: only such tables may take the strided rows.
using StridedStep = uint32_t(const uint16_t* columns, uint32_t count);
// Shuffles for first and step (2..kMaxStride) of a column table.
using PrepareStrided = void(uint32_t first, uint32_t step, StridedShuffles* shuffles);
// The sampled row of a table that steps as shuffles describe, from
// columns[0]; camera_width bounds the loads (no byte at or past it is read).
using StridedRow = void(const uint8_t* luma, const uint8_t* chroma, const StridedShuffles& shuffles,
                        uint32_t camera_width, const uint16_t* columns, uint8_t* rgb,
                        uint32_t count);

// --------------------------------------------------------------- row copies

// Copies count bytes between distinct rows, without a library call.
using CopyRow = void(const uint8_t* from, uint8_t* to, uint32_t count);
// Writes `copies` copies of the width bytes at row right after it, at
// row + width, row + 2 * width, and so on.
using ReplicateRow = void(uint8_t* row, uint32_t width, uint32_t copies);

// ------------------------------------------------------- probability mask

// Smallest and largest of count >= 1 values.
using Int8Range = void(const int8_t* values, uint32_t count, int8_t* lowest, int8_t* highest);
// mask[i] = p >= 0.5, confidence[i] = (uint8_t)(p * 255) with
// p = (float)(q[i] - zero_point) * scale, every p known to lie in 0..1.
// lowest_marked is the least q whose p reaches 0.5 (128 when none does);
// a form may decide the mask on q against it instead of on p.
using DequantiseRow = void(const int8_t* quantised, uint32_t count, int32_t zero_point, float scale,
                           int32_t lowest_marked, uint8_t* mask, uint8_t* confidence);

// --------------------------------------------------------- mask to camera
//
// A cover row is a mask row and its confidence row; "premasked" confidence
// is confidence & -mask (cover_rows.cpp gives the argument).

// True when every byte is 0 or 1.
using BytesBinary = bool(const uint8_t* bytes, uint32_t count);
// to_mask = mask, to_confidence = confidence & -mask. The outputs may be the
// inputs themselves.
using CoverRowPremask = void(const uint8_t* mask, const uint8_t* confidence, uint8_t* to_mask,
                             uint8_t* to_confidence, uint32_t count);
// to = min(first, second), byte by byte (both rows), all rows distinct.
using CoverRowMin2 = void(const uint8_t* first_mask, const uint8_t* first_confidence,
                          const uint8_t* second_mask, const uint8_t* second_confidence,
                          uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
// The minimum over `rows` rows, `stride` bytes apart, of mask and of
// confidence, premasked: to_mask[i] = min_r mask[r * stride + i], and
// to_confidence[i] = (min_r confidence[r * stride + i]) & -to_mask[i].
using CoverRowsPremasked = void(const uint8_t* mask, const uint8_t* confidence, uint32_t stride,
                                uint32_t rows, uint8_t* to_mask, uint8_t* to_confidence,
                                uint32_t count);
// Repeats each of count bytes factor times in a row: writes exactly
// count * factor bytes.
using RepeatBytes = void(const uint8_t* in, uint32_t count, uint32_t factor, uint8_t* out);
// In place, for i + span <= count: row[i] = min(row[i .. i + span - 1]).
// The other bytes keep their values.
using WindowMinSpan = void(uint8_t* row, uint32_t count, uint32_t span);
// In place, for i + offset < count: row[i] = min(row[i], row[i + offset]).
// Where row[i] held the minimum over [i, i + w), it then holds the minimum
// over [i, i + w + offset), for any offset <= w (windows cut short by the
// row's end stay cut short).
using WindowMinWiden = void(uint8_t* row, uint32_t count, uint32_t offset);
// to[x] = from[step * x] for x < count, for both rows.
using PickEvery = void(const uint8_t* mask, const uint8_t* confidence, uint32_t step,
                       uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);
// Block minima, the reduction of a cover row by a whole factor in one pass:
// to[x] = min(from[factor * x .. factor * x + factor - 1]) for x < count,
// for both rows; reads factor * count bytes of each. All rows distinct. A
// shortcut for the two passes of window_min_span and pick_every, which
// give the same bytes.
using BlockMin = void(const uint8_t* mask, const uint8_t* confidence, uint32_t factor,
                      uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);

// ------------------------------------------------------ the table of kernels
//
// X(Type, name, without) for every kernel. `without` says what a set has
// when it has no form of its own: `plain`, the plain form; or `none`, no
// form at all, for the shortcuts that plain has no form of either (strided
// rows are a faster way to gather, and plain's would be its sampled row;
// its block minima would be the two passes). The drivers ask has_form()
// and take the longer way without one.
//
// Each set names only its own forms (row_kernels_x86.h, row_kernels_neon.h)
// and finds the rest in plain through a using-directive.
#define NAIL_ROW_KERNELS(X)                          \
  X(Nv12Row, nv12_row_rgb, plain)                    \
  X(SampledRow, sampled_row_rgb, plain)              \
  X(StridedStep, strided_step, plain)                \
  X(PrepareStrided, prepare_strided, plain)          \
  X(StridedRow, strided_row_rgb, none)               \
  X(CopyRow, copy_row, plain)                        \
  X(ReplicateRow, replicate_row, plain)              \
  X(Int8Range, int8_range, plain)                    \
  X(DequantiseRow, dequantise_row, plain)            \
  X(BytesBinary, bytes_binary, plain)                \
  X(CoverRowPremask, cover_row_premask, plain)       \
  X(CoverRowMin2, cover_row_min2, plain)             \
  X(CoverRowsPremasked, cover_rows_premasked, plain) \
  X(RepeatBytes, repeat_bytes, plain)                \
  X(WindowMinSpan, window_min_span, plain)           \
  X(WindowMinWiden, window_min_widen, plain)         \
  X(PickEvery, pick_every, plain)                    \
  X(BlockMin, block_min, none)

// A form of a set's own, for its list X(Type, name).
#define NAIL_ROW_DECLARE(Type, name) Type name;

// Whether a set has a form of a kernel: false only for a shortcut that
// neither it nor plain has.
template <typename Kernel>
constexpr bool has_form(Kernel* form) {
  return form != nullptr;
}

namespace plain {

#define NAIL_PLAIN_FORM(Type, name, without) NAIL_PLAIN_FORM_##without(Type, name)
#define NAIL_PLAIN_FORM_plain(Type, name) Type name;
#define NAIL_PLAIN_FORM_none(Type, name) constexpr Type* name = nullptr;
NAIL_ROW_KERNELS(NAIL_PLAIN_FORM)
#undef NAIL_PLAIN_FORM
#undef NAIL_PLAIN_FORM_plain
#undef NAIL_PLAIN_FORM_none

}  // namespace plain
}  // namespace nailrows

#endif
