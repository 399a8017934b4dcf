#include "row_sets.h"

namespace nailtest {

// A set from a namespace of forms: it fails to compile when the namespace
// lacks a kernel, so every set in the table is complete.
#define NAIL_ROW_SET(ns, label)                                             \
  RowSet {                                                                  \
    label, ns::kStridedRows, &ns::nv12_row_rgb, &ns::sampled_row_rgb,       \
        &ns::strided_step, &ns::prepare_strided, &ns::strided_row_rgb,      \
        &ns::copy_row, &ns::replicate_row, &ns::int8_range,                 \
        &ns::dequantise_row, &ns::bytes_binary, &ns::cover_row_premask,     \
        &ns::cover_row_min2, &ns::cover_rows_premasked, &ns::repeat_bytes,  \
        &ns::window_min_span, &ns::window_min_widen, &ns::pick_every        \
  }

const RowSet& plain_set() {
  static const RowSet set = NAIL_ROW_SET(nailrows::plain, "plain");
  return set;
}

// Forms that need more than the build's baseline go here with a check of
// the running CPU, and are left out when it lacks them.
const std::vector<RowSet>& simd_sets() {
  static const std::vector<RowSet> sets = [] {
    std::vector<RowSet> s;
#if NAIL_ROWS_X86
    s.push_back(NAIL_ROW_SET(nailrows::x86, "x86"));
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

}  // namespace nailtest
