// The row sets that the kernel test holds against the plain forms: one
// entry per set of forms, each naming every kernel of row_kernels.h.
#pragma once
#include <vector>

#include "rows_select.h"

namespace nailtest {

struct RowSet {
  const char* name;
  bool strided_rows;  // the set's kStridedRows
  nailrows::Nv12Row* nv12_row_rgb;
  nailrows::SampledRow* sampled_row_rgb;
  nailrows::StridedStep* strided_step;
  nailrows::PrepareStrided* prepare_strided;
  nailrows::StridedRow* strided_row_rgb;
  nailrows::CopyRow* copy_row;
  nailrows::ReplicateRow* replicate_row;
  nailrows::Int8Range* int8_range;
  nailrows::DequantiseRow* dequantise_row;
  nailrows::BytesBinary* bytes_binary;
  nailrows::CoverRowPremask* cover_row_premask;
  nailrows::CoverRowMin2* cover_row_min2;
  nailrows::CoverRowsPremasked* cover_rows_premasked;
  nailrows::RepeatBytes* repeat_bytes;
  nailrows::WindowMinSpan* window_min_span;
  nailrows::WindowMinWiden* window_min_widen;
  nailrows::PickEvery* pick_every;
};

// The plain set, the reference of every other.
const RowSet& plain_set();
// The kernels' contracts as the simplest loops (row_definitions.cpp), the
// reference of the plain set.
const RowSet& definition_set();
// Every other set of this build that the running CPU can execute.
const std::vector<RowSet>& simd_sets();
// The set that the transforms call (nailrows::rows).
const RowSet& selected_set();
// Its name in the table ("plain", "x86", ...), or nullptr when the table
// holds no set with its forms.
const char* selected_set_name();

}  // namespace nailtest
