// Block minima: the reduction of a cover row by a whole factor in one pass.
// A camera pixel of a reduction by k covers exactly the k cells from kx, so
// its bytes are the minima over those blocks. Sets with a form of their own
// set kBlockMinRows; the others keep the two passes of window_min_span and
// pick_every, which give the same bytes.
#ifndef SEGRUN_ROWS_BLOCK_MIN_ROWS_H
#define SEGRUN_ROWS_BLOCK_MIN_ROWS_H

#include "row_kernels.h"

namespace nailrows {

// to[x] = min(from[factor * x .. factor * x + factor - 1]) for x < count,
// for both rows; reads factor * count bytes of each. All rows distinct.
using BlockMin = void(const uint8_t* mask, const uint8_t* confidence, uint32_t factor,
                      uint8_t* to_mask, uint8_t* to_confidence, uint32_t count);

namespace plain {
constexpr bool kBlockMinRows = false;
BlockMin block_min;  // block_min_rows.cpp
}  // namespace plain
}  // namespace nailrows

// After the type: the NEON set's header includes this one.
#include "rows_select.h"

namespace nailrows {
#if NAIL_ROWS_X86
// Every x86 set keeps the two passes (row_kernels_x86.h names the sets).
namespace x86 {
using plain::kBlockMinRows;
using plain::block_min;
}  // namespace x86
namespace sse2 {
using plain::kBlockMinRows;
using plain::block_min;
}  // namespace sse2
namespace sse41 {
using plain::kBlockMinRows;
using plain::block_min;
}  // namespace sse41
namespace avx2 {
using plain::kBlockMinRows;
using plain::block_min;
}  // namespace avx2
#endif

}  // namespace nailrows

#endif
