// Each x86-64 set of the build is held to plain by the kernel test where
// this CPU runs it, and shows as skipped where it does not: a set left out
// of the run must not pass unseen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu_sets.h"
#include "row_sets.h"

namespace {

#if NAIL_ROWS_X86_DISPATCH
class KernelSetOnThisCpu : public ::testing::TestWithParam<const char*> {};

TEST_P(KernelSetOnThisCpu, IsHeldToPlain) {
  const char* name = GetParam();
  if (!nailtest::cpu_runs_x86_set(name)) GTEST_SKIP() << "this CPU or OS lacks " << name;
  bool tested = false;
  for (const nailtest::RowSet& set : nailtest::simd_sets())
    tested = tested || std::strcmp(set.name, name) == 0;
  EXPECT_TRUE(tested) << "the CPU runs " << name << ", but the kernel test leaves it out";
}

INSTANTIATE_TEST_SUITE_P(X86, KernelSetOnThisCpu, ::testing::Values("sse2", "sse41", "avx2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });
#endif

}  // namespace
