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
#define NAIL_X86_RESOLVER(Type, name)                                               \
  extern "C" {                                                                      \
  NAIL_LOADER_CODE Type* nailrows_x86_resolve_##name() {                            \
    const Set set = best_set();                                                     \
    return set == kAvx2 ? &avx2::name : set == kSse41 ? &sse41::name : &sse2::name; \
  }                                                                                 \
  }                                                                                 \
  Type name __attribute__((ifunc("nailrows_x86_resolve_" #name)));

NAIL_X86_OWN_FORMS(NAIL_X86_RESOLVER)
#undef NAIL_X86_RESOLVER

namespace {

// The name of the set whose form `bound` is, or nullptr.
template <typename Kernel>
const char* set_of(Kernel* bound, Kernel* avx2_form, Kernel* sse41_form, Kernel* sse2_form) {
  return bound == avx2_form    ? avx2::kName
         : bound == sse41_form ? sse41::kName
         : bound == sse2_form  ? sse2::kName
                               : nullptr;
}

}  // namespace

// Asks the resolvers again (an ordinary call, long after relocation) and
// names the set whose forms all of them return.
const char* bound_set_name() {
#define NAIL_X86_BOUND_SET(Type, name) \
  set_of(nailrows_x86_resolve_##name(), &avx2::name, &sse41::name, &sse2::name),
  const char* const bound[] = {NAIL_X86_OWN_FORMS(NAIL_X86_BOUND_SET)};
#undef NAIL_X86_BOUND_SET
  for (const char* name : bound)
    if (name != bound[0]) return nullptr;  // forms of several sets
  return bound[0];
}

}  // namespace x86
}  // namespace nailrows

#endif  // NAIL_ROWS_X86_DISPATCH
