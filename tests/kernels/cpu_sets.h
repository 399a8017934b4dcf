// Which x86-64 sets of row forms the tests may run on this machine, asked of
// the compiler's own CPU check (which includes the OS's saving of the AVX
// state), not of the library's. NAIL_TEST_CPU_BEST_SET=sse2 or sse41 makes
// the tests act as on a CPU whose best set is that one, so that their skips
// can be seen on any machine; it is the tests' variable, read by no library.
#pragma once
#include <cstdlib>
#include <cstring>

namespace nailtest {

// A test executable that cannot run on this machine at all exits with this
// code, which CTest counts as a skip (SKIP_RETURN_CODE in tests/CMakeLists.txt).
constexpr int kSkippedExitCode = 77;

#if defined(__x86_64__)
// 0 sse2, 1 sse41 (SSSE3 and SSE4.1), 2 avx2; -1 for another name.
inline int x86_set_rank(const char* name) {
  const char* const sets[] = {"sse2", "sse41", "avx2"};
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(name, sets[i]) == 0) return i;
  return -1;
}

// The best set this CPU and OS run, as ranked above, by the compiler's check
// alone (NAIL_TEST_CPU_BEST_SET aside).
inline int cpu_best_x86_set() {
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return sse41 && __builtin_cpu_supports("avx2") ? 2 : sse41 ? 1 : 0;
}

inline bool cpu_runs_x86_set(const char* name) {
  const int rank = x86_set_rank(name);
  const char* cap = std::getenv("NAIL_TEST_CPU_BEST_SET");
  if (rank < 0 || (cap != nullptr && *cap != '\0' && rank > x86_set_rank(cap))) return false;
  return rank <= cpu_best_x86_set();
}
#endif

}  // namespace nailtest
