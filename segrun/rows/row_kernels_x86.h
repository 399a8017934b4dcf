// The x86-64 sets. The forms of nv12_rows_x86.cpp, probability_rows_x86.cpp
// and cover_rows_x86.cpp are compiled once per instruction set, with that
// set's flags, into its own namespace:
//
//   nailrows::sse2    SSE2, which every x86-64 has
//   nailrows::sse41   SSSE3 and SSE4.1 (byte shuffles, byte inserts)
//   nailrows::avx2    AVX2 (32-byte vectors; the OS must keep YMM state)
//
// nailrows::x86 holds the forms that need no more than SSE2 (the row copies)
// and, in the default build, one symbol per kernel of NAIL_X86_OWN_FORMS
// that the loader binds to the best set the CPU and OS support
// (x86_dispatch.cpp).
#ifndef SEGRUN_ROWS_ROW_KERNELS_X86_H
#define SEGRUN_ROWS_ROW_KERNELS_X86_H

#include "row_kernels.h"

// NAIL_ROWS_X86_SET names the one set that this code is compiled for: the
// build sets it for each set's objects and, with NAIL_ROWS=sse2|sse41|avx2,
// for everything; NAIL_NATIVE takes the best set the compiler targets.
// Without one, every set is built and the loader chooses.
#if !defined(NAIL_ROWS_X86_SET) && defined(NAIL_ROWS_NATIVE)
#if defined(__AVX2__)
#define NAIL_ROWS_X86_SET avx2
#elif defined(__SSSE3__) && defined(__SSE4_1__)
#define NAIL_ROWS_X86_SET sse41
#else
#define NAIL_ROWS_X86_SET sse2
#endif
#endif
#if !defined(NAIL_ROWS_X86_SET)
#define NAIL_ROWS_X86_DISPATCH 1
#endif

// The kernels that every x86 set has a form of its own of.
#define NAIL_X86_OWN_FORMS(X)                                   \
  X(Nv12Row, nv12_row_rgb) /* nv12_rows_x86.cpp */              \
  X(SampledRow, sampled_row_rgb)                                \
  X(StridedRow, strided_row_rgb) /* SSE2: the sampled row */    \
  X(Int8Range, int8_range)       /* probability_rows_x86.cpp */ \
  X(DequantiseRow, dequantise_row)                              \
  X(BytesBinary, bytes_binary) /* cover_rows_x86.cpp */         \
  X(CoverRowPremask, cover_row_premask)                         \
  X(CoverRowMin2, cover_row_min2)                               \
  X(CoverRowsPremasked, cover_rows_premasked)                   \
  X(RepeatBytes, repeat_bytes)                                  \
  X(WindowMinSpan, window_min_span)                             \
  X(WindowMinWiden, window_min_widen)                           \
  X(PickEvery, pick_every)

// Hidden in the declarations too, so that code takes the forms' addresses
// relative to itself, without the offset table: the resolvers run before
// that table is relocated.
#pragma GCC visibility push(hidden)

namespace nailrows {
namespace x86 {

CopyRow copy_row;  // row_copies_x86.cpp
ReplicateRow replicate_row;

}  // namespace x86

// One macro for the three sets, so that they cannot drift apart: their own
// forms, the shared x86 forms, and the plain forms for the rest.
#define NAIL_X86_SET_NAMESPACE(set)    \
  namespace set {                      \
  constexpr const char* kName = #set;  \
  using namespace plain;               \
  using x86::copy_row;                 \
  using x86::replicate_row;            \
  NAIL_X86_OWN_FORMS(NAIL_ROW_DECLARE) \
  }

NAIL_X86_SET_NAMESPACE(sse2)
NAIL_X86_SET_NAMESPACE(sse41)
NAIL_X86_SET_NAMESPACE(avx2)
#undef NAIL_X86_SET_NAMESPACE

#if NAIL_ROWS_X86_DISPATCH
// The kernels the transforms call: each own form's symbol is a GNU indirect
// function, bound once by the loader to the form of the best set
// (x86_dispatch.cpp).
namespace x86 {

constexpr const char* kName = "x86";
using namespace plain;
NAIL_X86_OWN_FORMS(NAIL_ROW_DECLARE)

// The set whose forms the loader bound those symbols to.
const char* bound_set_name();

}  // namespace x86
#endif

}  // namespace nailrows

#pragma GCC visibility pop

#endif
