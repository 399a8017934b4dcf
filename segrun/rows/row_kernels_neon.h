// The ARM NEON set: its own forms and the plain forms it keeps.
#ifndef SEGRUN_ROWS_ROW_KERNELS_NEON_H
#define SEGRUN_ROWS_ROW_KERNELS_NEON_H

#include "row_kernels.h"

namespace nailrows {
namespace neon {

constexpr bool kStridedRows = true;
StridedRow strided_row_rgb;      // nv12_rows_neon.cpp

Nv12Row nv12_row_rgb;            // nv12_rows_neon.cpp
SampledRow sampled_row_rgb;
using plain::strided_step;
using plain::prepare_strided;
CopyRow copy_row;                // row_copies_neon.cpp
ReplicateRow replicate_row;
Int8Range int8_range;            // probability_rows_neon.cpp
DequantiseRow dequantise_row;
BytesBinary bytes_binary;        // cover_rows_neon.cpp
CoverRowPremask cover_row_premask;  // cover_rows_neon.cpp
CoverRowMin2 cover_row_min2;
CoverRowsPremasked cover_rows_premasked;
RepeatBytes repeat_bytes;
WindowMinSpan window_min_span;
WindowMinWiden window_min_widen;
using plain::pick_every;
constexpr bool kBlockMinRows = true;
BlockMin block_min;              // block_min_rows_neon.cpp

}  // namespace neon
}  // namespace nailrows

#endif
