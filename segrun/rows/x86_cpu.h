// The best x86-64 set that this CPU and its OS support, read from cpuid and
// xgetbv. It runs inside the loader's relocation of the library (the
// resolvers of x86_dispatch.cpp): it is inline, calls nothing, reads no
// memory and is never instrumented by a sanitizer. The decoding of the
// register values stands apart, so a test can try it on any machine.
#ifndef SEGRUN_ROWS_X86_CPU_H
#define SEGRUN_ROWS_X86_CPU_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if defined(__clang__)
#define NAIL_LOADER_CODE __attribute__((no_sanitize("address", "undefined", "thread", "coverage")))
#else
#define NAIL_LOADER_CODE __attribute__((no_sanitize("address", "undefined", "thread")))
#endif

namespace nailrows {
namespace x86 {

// Ranked by what they need, each set more than the one before: the tests
// compare sets by rank.
enum Set : uint32_t { kSse2 = 0, kSse41 = 1, kAvx2 = 2 };
static_assert(kSse2 < kSse41 && kSse41 < kAvx2, "the sets rank by what they need");

// Whether xgetbv may run: only when the OS has enabled it (CR4.OSXSAVE),
// which cpuid reports as leaf 1's ecx bit 27. Elsewhere xgetbv faults, so
// this one bit guards the read of XCR0 and, for the decoding, stands for
// "the OS saves the extended state at all".
NAIL_LOADER_CODE __attribute__((always_inline)) inline bool xcr0_readable(uint32_t leaf1_ecx) {
  return (leaf1_ecx >> 27) & 1u;
}

// The set that these register values allow: cpuid's highest basic leaf,
// leaf 1's ecx, XCR0's low word and leaf 7's ebx (0 where the CPU or OS
// cannot give them).
NAIL_LOADER_CODE __attribute__((always_inline)) inline Set set_from_features(uint32_t highest_leaf,
                                                                             uint32_t leaf1_ecx,
                                                                             uint32_t xcr0,
                                                                             uint32_t leaf7_ebx) {
  const bool ssse3 = (leaf1_ecx >> 9) & 1u;
  const bool sse41 = (leaf1_ecx >> 19) & 1u;
  const bool osxsave = xcr0_readable(leaf1_ecx);
  const bool avx = (leaf1_ecx >> 28) & 1u;
  if (!ssse3 || !sse41) return kSse2;
  if (!osxsave || !avx || highest_leaf < 7) return kSse41;
  // The OS must save and restore XMM and YMM state (XCR0 bits 1 and 2).
  if ((xcr0 & 6u) != 6u) return kSse41;
  return (leaf7_ebx >> 5) & 1u ? kAvx2 : kSse41;
}

#if defined(__x86_64__) || defined(__i386__)
NAIL_LOADER_CODE __attribute__((always_inline)) inline Set best_set() {
  uint32_t eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  const uint32_t highest_leaf = eax;
  __cpuid(1, eax, ebx, ecx, edx);
  const uint32_t leaf1_ecx = ecx;
  uint32_t xcr0 = 0;
  if (xcr0_readable(leaf1_ecx)) {
    uint32_t xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  }
  uint32_t leaf7_ebx = 0;
  if (highest_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    leaf7_ebx = ebx;
  }
  return set_from_features(highest_leaf, leaf1_ecx, xcr0, leaf7_ebx);
}
#endif

}  // namespace x86
}  // namespace nailrows

#endif
