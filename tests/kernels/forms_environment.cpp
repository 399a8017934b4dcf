// Linked into a test of the transforms: names the row forms the test runs
// and, for the transforms bound to one x86 set (segrun_transforms_<set>),
// skips every case on a CPU or OS without that set (cpu_sets.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cpu_sets.h"
#include "row_sets.h"

namespace {

#define NAIL_NAME_OF(set) NAIL_NAME_TEXT(set)
#define NAIL_NAME_TEXT(set) #set

class FormsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(NAIL_TRANSFORMS_X86_SET)
    const char* name = NAIL_NAME_OF(NAIL_TRANSFORMS_X86_SET);
    if (!nailtest::cpu_runs_x86_set(name)) {
      // Every case needs the set: the whole run is a skip, which CTest is
      // told by the exit code (a skip in this set-up would pass them all).
      std::printf("[ forms    ] %s: not on this CPU or OS, every case skipped\n", name);
      std::fflush(stdout);
      std::exit(nailtest::kSkippedExitCode);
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
