// The x86-64 default build: every kernel of nailrows::x86 that has forms per
// instruction set is a GNU indirect function. The loader calls its resolver
// once, while it relocates the library, and binds the symbol to the form of
// the best set that the CPU and OS support; the choice then lives in the
// loader's relocation of the call, and the library keeps no state of its own.
//
// A resolver runs before the library is relocated: it may only read cpuid
// (x86_cpu.h) and take addresses of hidden functions, which are relative to
// the code and need no relocation.
#include "rows_select.h"

#if NAIL_ROWS_X86_DISPATCH

#include "x86_cpu.h"

namespace nailrows {
namespace x86 {

// The resolver of kernel `name`, nailrows_x86_resolve_<name>, and the
// symbol bound by it.
#define NAIL_X86_DISPATCH(Type, name)                                       \
  extern "C" {                                                              \
  NAIL_LOADER_CODE Type* nailrows_x86_resolve_##name() {                    \
    const Set set = best_set();                                             \
    return set == kAvx2 ? &avx2::name : set == kSse41 ? &sse41::name : &sse2::name; \
  }                                                                         \
  }                                                                         \
  Type name __attribute__((ifunc("nailrows_x86_resolve_" #name)));

NAIL_X86_DISPATCH(Nv12Row, nv12_row_rgb)
NAIL_X86_DISPATCH(SampledRow, sampled_row_rgb)
NAIL_X86_DISPATCH(StridedRow, strided_row_rgb)
NAIL_X86_DISPATCH(Int8Range, int8_range)
NAIL_X86_DISPATCH(DequantiseRow, dequantise_row)
NAIL_X86_DISPATCH(BytesBinary, bytes_binary)
NAIL_X86_DISPATCH(CoverRowPremask, cover_row_premask)
NAIL_X86_DISPATCH(CoverRowMin2, cover_row_min2)
NAIL_X86_DISPATCH(CoverRowsPremasked, cover_rows_premasked)
NAIL_X86_DISPATCH(RepeatBytes, repeat_bytes)
NAIL_X86_DISPATCH(WindowMinSpan, window_min_span)
NAIL_X86_DISPATCH(WindowMinWiden, window_min_widen)
NAIL_X86_DISPATCH(PickEvery, pick_every)

#undef NAIL_X86_DISPATCH

// Whether every resolver returns the forms of nailrows::<set>.
#define NAIL_X86_BOUND_TO(set)                                                  \
  (nailrows_x86_resolve_nv12_row_rgb() == &set::nv12_row_rgb &&                 \
   nailrows_x86_resolve_sampled_row_rgb() == &set::sampled_row_rgb &&           \
   nailrows_x86_resolve_strided_row_rgb() == &set::strided_row_rgb &&           \
   nailrows_x86_resolve_int8_range() == &set::int8_range &&                     \
   nailrows_x86_resolve_dequantise_row() == &set::dequantise_row &&             \
   nailrows_x86_resolve_bytes_binary() == &set::bytes_binary &&                 \
   nailrows_x86_resolve_cover_row_premask() == &set::cover_row_premask &&       \
   nailrows_x86_resolve_cover_row_min2() == &set::cover_row_min2 &&             \
   nailrows_x86_resolve_cover_rows_premasked() == &set::cover_rows_premasked && \
   nailrows_x86_resolve_repeat_bytes() == &set::repeat_bytes &&                 \
   nailrows_x86_resolve_window_min_span() == &set::window_min_span &&           \
   nailrows_x86_resolve_window_min_widen() == &set::window_min_widen &&         \
   nailrows_x86_resolve_pick_every() == &set::pick_every)

// Asks the resolvers again (an ordinary call, long after relocation) and
// compares what they return with each set's forms.
const char* bound_set_name() {
  if (NAIL_X86_BOUND_TO(avx2)) return avx2::kName;
  if (NAIL_X86_BOUND_TO(sse41)) return sse41::kName;
  if (NAIL_X86_BOUND_TO(sse2)) return sse2::kName;
  return nullptr;  // forms of several sets
}
#undef NAIL_X86_BOUND_TO

}  // namespace x86
}  // namespace nailrows

#endif  // NAIL_ROWS_X86_DISPATCH
