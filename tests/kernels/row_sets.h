// The row sets that the kernel test holds against the plain forms: one
// record per set of forms, with a field for every kernel of the table
// (row_kernels.h); null where a set has no form of a shortcut.
#pragma once
#include <vector>

#include "rows_select.h"

namespace nailtest {

struct RowSet {
  const char* name;
#define NAIL_ROW_SET_FIELD(Type, kernel, without) nailrows::Type* kernel;
  NAIL_ROW_KERNELS(NAIL_ROW_SET_FIELD)
#undef NAIL_ROW_SET_FIELD
};

// The record of the forms in namespace `ns`: it fails to compile when the
// namespace lacks a kernel, so every record is complete.
#define NAIL_ROW_SET_FORM(Type, kernel, without) forms::kernel,
#define NAIL_ROW_SET(ns, label)                                \
  [] {                                                         \
    namespace forms = ns;                                      \
    return RowSet{label, NAIL_ROW_KERNELS(NAIL_ROW_SET_FORM)}; \
  }()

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
