#include "row_sets.h"

#include <cstring>

#if NAIL_ROWS_X86_DISPATCH
#include "x86_cpu.h"
#endif

namespace nailtest {

const RowSet& plain_set() {
  static const RowSet set = NAIL_ROW_SET(nailrows::plain, "plain");
  return set;
}

// Forms that need more than the build's baseline go here with a check of
// the running CPU, and are left out when it lacks them.
const std::vector<RowSet>& simd_sets() {
  static const std::vector<RowSet> sets = [] {
    std::vector<RowSet> s;
#if NAIL_ROWS_X86_DISPATCH
    // Every x86 set, called directly, that this CPU and OS can run.
    const nailrows::x86::Set best = nailrows::x86::best_set();
    s.push_back(NAIL_ROW_SET(nailrows::sse2, "sse2"));
    if (best >= nailrows::x86::kSse41) s.push_back(NAIL_ROW_SET(nailrows::sse41, "sse41"));
    if (best >= nailrows::x86::kAvx2) s.push_back(NAIL_ROW_SET(nailrows::avx2, "avx2"));
#elif NAIL_ROWS_X86
    s.push_back(NAIL_ROW_SET(nailrows::rows, nailrows::rows::kName));
#endif
#if NAIL_ROWS_NEON
    s.push_back(NAIL_ROW_SET(nailrows::neon, "neon"));
#endif
    return s;
  }();
  return sets;
}

const RowSet& selected_set() {
  static const RowSet set = NAIL_ROW_SET(nailrows::rows, "selected");
  return set;
}

// Compared kernel by kernel: a set may share some forms with plain.
bool same_forms(const RowSet& a, const RowSet& b) {
#define NAIL_SAME_FORM(Type, kernel, without) &&a.kernel == b.kernel
  return true NAIL_ROW_KERNELS(NAIL_SAME_FORM);
#undef NAIL_SAME_FORM
}

const char* selected_set_name() {
#if NAIL_ROWS_X86_DISPATCH
  // The symbols are indirect functions, whose addresses are not those of
  // the forms they are bound to: ask the resolvers which set they bound.
  // It must be the best set this CPU runs, the last of the table.
  const char* bound = nailrows::x86::bound_set_name();
  const RowSet& best = simd_sets().back();
  return bound != nullptr && std::strcmp(best.name, bound) == 0 ? best.name : nullptr;
#endif
  if (same_forms(selected_set(), plain_set())) return plain_set().name;
  for (const RowSet& set : simd_sets())
    if (same_forms(selected_set(), set)) return set.name;
  return nullptr;
}

}  // namespace nailtest
