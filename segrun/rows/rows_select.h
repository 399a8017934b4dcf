// The one place that chooses the row kernels the transforms call:
// nailrows::rows names the set. One block per instruction set; the build
// option NAIL_ROWS=plain (macro NAIL_ROWS_PLAIN) forces the plain forms on
// every target, and then no SIMD form is compiled at all.
//
//   x86-64   nailrows::x86, whose symbols the loader binds to the forms of
//            the best set the CPU supports (SSE2, SSE4.1 or AVX2); or one
//            set fixed at compile time by NAIL_ROWS=sse2|sse41|avx2 or
//            NAIL_NATIVE (row_kernels_x86.h)
//   ARM      nailrows::neon when the build enables NEON
//   other    nailrows::plain
//
// Each set declares its own forms and takes every other kernel of the
// table (row_kernels.h) from nailrows::plain, through a using-directive.
#ifndef SEGRUN_ROWS_ROWS_SELECT_H
#define SEGRUN_ROWS_ROWS_SELECT_H

#include "row_kernels.h"

#if defined(NAIL_ROWS_PLAIN)
// forced: plain forms only
#elif defined(__SSE2__) && defined(__x86_64__)
#define NAIL_ROWS_X86 1
#elif defined(__ARM_NEON)
#define NAIL_ROWS_NEON 1
#endif

#if NAIL_ROWS_X86
#include "row_kernels_x86.h"
namespace nailrows {
#if NAIL_ROWS_X86_DISPATCH
namespace rows = x86;
#else
namespace rows = NAIL_ROWS_X86_SET;
#endif
}  // namespace nailrows
#elif NAIL_ROWS_NEON
#include "row_kernels_neon.h"
namespace nailrows {
namespace rows = neon;
}
#else
namespace nailrows {
namespace rows = plain;
}
#endif

#endif
