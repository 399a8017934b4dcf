// Linked into a test of the transforms: names the row forms the test runs
// and, for the transforms bound to one x86 set (segrun_transforms_<set>),
// skips every case on a CPU or OS without that set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "row_sets.h"
#if defined(NAIL_TRANSFORMS_X86_SET)
#include "x86_cpu.h"
#endif

namespace {

#define NAIL_NAME_OF(set) NAIL_NAME_TEXT(set)
#define NAIL_NAME_TEXT(set) #set

class FormsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(NAIL_TRANSFORMS_X86_SET)
    const char* name = NAIL_NAME_OF(NAIL_TRANSFORMS_X86_SET);
    const nailrows::x86::Set needed = std::strcmp(name, "avx2") == 0    ? nailrows::x86::kAvx2
                                      : std::strcmp(name, "sse41") == 0 ? nailrows::x86::kSse41
                                                                        : nailrows::x86::kSse2;
    if (nailrows::x86::best_set() < needed) {
      std::printf("[ forms    ] %s: not on this CPU, skipped\n", name);
      GTEST_SKIP() << "this CPU or OS lacks " << name;
    }
    std::printf("[ forms    ] the transforms call the %s forms\n", name);
#else
    const char* name = nailtest::selected_set_name();
    std::printf("[ forms    ] the transforms call the %s forms\n", name ? name : "(unknown)");
#endif
  }
};

const ::testing::Environment* const kForms =
    ::testing::AddGlobalTestEnvironment(new FormsEnvironment);

}  // namespace
