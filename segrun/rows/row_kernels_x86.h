// The x86-64 set: its own forms and the plain forms it keeps. The forms are
// compiled for the build's instruction sets (SSE2 always; SSSE3, SSE4.1 and
// AVX2 when enabled), so the set is fixed when the library is built.
#ifndef SEGRUN_ROWS_ROW_KERNELS_X86_H
#define SEGRUN_ROWS_ROW_KERNELS_X86_H

#include "row_kernels.h"

namespace nailrows {
namespace x86 {

// The strided rows need SSSE3's byte shuffle.
#if defined(__SSSE3__)
constexpr bool kStridedRows = true;
StridedRow strided_row_rgb;
#else
constexpr bool kStridedRows = false;
using plain::strided_row_rgb;
#endif

Nv12Row nv12_row_rgb;            // nv12_rows_x86.cpp
SampledRow sampled_row_rgb;
using plain::strided_step;
using plain::prepare_strided;
CopyRow copy_row;                // row_copies_x86.cpp
ReplicateRow replicate_row;
Int8Range int8_range;            // probability_rows_x86.cpp
DequantiseRow dequantise_row;
using plain::bytes_binary;       // the compiler vectorises the plain loop
CoverRowPremask cover_row_premask;  // cover_rows_x86.cpp
using plain::cover_row_min2;        // likewise
CoverRowsPremasked cover_rows_premasked;
RepeatBytes repeat_bytes;
WindowMinSpan window_min_span;
WindowMinWiden window_min_widen;
PickEvery pick_every;

}  // namespace x86
}  // namespace nailrows

#endif
