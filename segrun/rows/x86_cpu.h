// The best x86-64 set that this CPU and its OS support, read from cpuid and
// xgetbv. It runs inside the loader's relocation of the library (the
// resolvers of x86_dispatch.cpp): it is inline, calls nothing, reads no
// memory and is never instrumented by a sanitizer.
#ifndef SEGRUN_ROWS_X86_CPU_H
#define SEGRUN_ROWS_X86_CPU_H

#include <stdint.h>

#include <cpuid.h>

#if defined(__clang__)
#define NAIL_LOADER_CODE \
  __attribute__((no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define NAIL_LOADER_CODE __attribute__((no_sanitize("address", "undefined", "thread")))
#endif

namespace nailrows {
namespace x86 {

enum Set : uint32_t { kSse2 = 0, kSse41 = 1, kAvx2 = 2 };

NAIL_LOADER_CODE __attribute__((always_inline)) inline Set best_set() {
  uint32_t eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  const uint32_t highest_leaf = eax;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool ssse3 = (ecx >> 9) & 1u;
  const bool sse41 = (ecx >> 19) & 1u;
  const bool osxsave = (ecx >> 27) & 1u;  // xgetbv usable
  const bool avx = (ecx >> 28) & 1u;
  if (!ssse3 || !sse41) return kSse2;
  if (!osxsave || !avx || highest_leaf < 7) return kSse41;
  // The OS must save and restore XMM and YMM state (XCR0 bits 1 and 2).
  uint32_t xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return kSse41;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx >> 5) & 1u ? kAvx2 : kSse41;
}

}  // namespace x86
}  // namespace nailrows

#endif
