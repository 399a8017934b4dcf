// The ARM NEON set: its own forms, and the plain forms for the rest.
#ifndef SEGRUN_ROWS_ROW_KERNELS_NEON_H
#define SEGRUN_ROWS_ROW_KERNELS_NEON_H

#include "row_kernels.h"

// The kernels that the NEON set has a form of its own of.
#define NAIL_NEON_OWN_FORMS(X)                             \
  X(Nv12Row, nv12_row_rgb) /* nv12_rows_neon.cpp */        \
  X(SampledRow, sampled_row_rgb)                           \
  X(StridedRow, strided_row_rgb)                           \
  X(CopyRow, copy_row) /* row_copies_neon.cpp */           \
  X(ReplicateRow, replicate_row)                           \
  X(Int8Range, int8_range) /* probability_rows_neon.cpp */ \
  X(DequantiseRow, dequantise_row)                         \
  X(BytesBinary, bytes_binary) /* cover_rows_neon.cpp */   \
  X(CoverRowPremask, cover_row_premask)                    \
  X(CoverRowMin2, cover_row_min2)                          \
  X(CoverRowsPremasked, cover_rows_premasked)              \
  X(RepeatBytes, repeat_bytes)                             \
  X(WindowMinSpan, window_min_span)                        \
  X(WindowMinWiden, window_min_widen)                      \
  X(BlockMin, block_min) /* block_min_rows_neon.cpp */

namespace nailrows {
namespace neon {

using namespace plain;
NAIL_NEON_OWN_FORMS(NAIL_ROW_DECLARE)

// Block minima one block at a time, for block_min's tails and its factors
// without a vector form (block_min_rows.cpp).
BlockMin block_min_bytes;

}  // namespace neon
}  // namespace nailrows

#endif
