// The x86-64 sets. The forms of nv12_rows_x86.cpp, probability_rows_x86.cpp
// and cover_rows_x86.cpp are compiled once per instruction set, with that
// set's flags, into its own namespace:
//
//   nailrows::sse2    SSE2, which every x86-64 has
//   nailrows::sse41   SSSE3 and SSE4.1 (byte shuffles, byte inserts)
//   nailrows::avx2    AVX2 (32-byte vectors; the OS must keep YMM state)
//
// nailrows::x86 holds the forms that need no more than SSE2 (the row copies)
// and, in the default build, one symbol per kernel that the loader binds to
// the best set the CPU and OS support (x86_dispatch.cpp).
#ifndef SEGRUN_ROWS_ROW_KERNELS_X86_H
#define SEGRUN_ROWS_ROW_KERNELS_X86_H

#include "row_kernels.h"

// How the set is chosen: NAIL_ROWS=sse2|sse41|avx2 names one at compile
// time (NAIL_ROWS_X86_SET); NAIL_NATIVE takes the best the compiler
// targets; otherwise every set is built and the loader chooses.
#if defined(NAIL_ROWS_X86_SET)
#define NAIL_ROWS_X86_ONE NAIL_ROWS_X86_SET
#elif defined(NAIL_ROWS_NATIVE)
#if defined(__AVX2__)
#define NAIL_ROWS_X86_ONE avx2
#elif defined(__SSSE3__) && defined(__SSE4_1__)
#define NAIL_ROWS_X86_ONE sse41
#else
#define NAIL_ROWS_X86_ONE sse2
#endif
#else
#define NAIL_ROWS_X86_DISPATCH 1
#endif

// Hidden in the declarations too, so that code takes the forms' addresses
// relative to itself, without the offset table: the resolvers run before
// that table is relocated.
#pragma GCC visibility push(hidden)

namespace nailrows {
namespace x86 {

CopyRow copy_row;  // row_copies_x86.cpp
ReplicateRow replicate_row;

}  // namespace x86

// One list for the three sets, so that they cannot drift apart. Each set
// is complete: the shared x86 forms and the plain forms it keeps are named
// by using-declarations.
#define NAIL_X86_SET(set, label)                                             \
  namespace set {                                                           \
  constexpr const char* kName = label;                                      \
  constexpr bool kStridedRows = true; /* SSE2: the sampled row */           \
  Nv12Row nv12_row_rgb;               /* nv12_rows_x86.cpp */               \
  SampledRow sampled_row_rgb;                                               \
  using plain::strided_step;                                                \
  using plain::prepare_strided;                                             \
  StridedRow strided_row_rgb;                                               \
  using x86::copy_row;                                                      \
  using x86::replicate_row;                                                 \
  Int8Range int8_range; /* probability_rows_x86.cpp */                      \
  DequantiseRow dequantise_row;                                             \
  BytesBinary bytes_binary; /* cover_rows_x86.cpp */                        \
  CoverRowPremask cover_row_premask;                                        \
  CoverRowMin2 cover_row_min2;                                              \
  CoverRowsPremasked cover_rows_premasked;                                  \
  RepeatBytes repeat_bytes;                                                 \
  WindowMinSpan window_min_span;                                            \
  WindowMinWiden window_min_widen;                                          \
  PickEvery pick_every;                                                     \
  using plain::kBlockMinRows; /* the two passes */                          \
  using plain::block_min;                                                   \
  }

NAIL_X86_SET(sse2, "sse2")
NAIL_X86_SET(sse41, "sse41")
NAIL_X86_SET(avx2, "avx2")
#undef NAIL_X86_SET

#if NAIL_ROWS_X86_DISPATCH
// The kernels the transforms call: each symbol is a GNU indirect function,
// bound once by the loader to the form of the best set (x86_dispatch.cpp).
namespace x86 {

constexpr const char* kName = "x86";
constexpr bool kStridedRows = true;
Nv12Row nv12_row_rgb;
SampledRow sampled_row_rgb;
using plain::strided_step;
using plain::prepare_strided;
StridedRow strided_row_rgb;
Int8Range int8_range;
DequantiseRow dequantise_row;
BytesBinary bytes_binary;
CoverRowPremask cover_row_premask;
CoverRowMin2 cover_row_min2;
CoverRowsPremasked cover_rows_premasked;
RepeatBytes repeat_bytes;
WindowMinSpan window_min_span;
WindowMinWiden window_min_widen;
PickEvery pick_every;
using plain::kBlockMinRows;
using plain::block_min;

// The set whose forms the loader bound those symbols to.
const char* bound_set_name();

}  // namespace x86
#endif

}  // namespace nailrows

#pragma GCC visibility pop

#endif
