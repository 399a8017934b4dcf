// Comparison of a library result with the reference result. Any difference
// is a finding: it is printed with its context and the run aborts, so that
// libFuzzer records the input as a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "guarded_buffer.h"

namespace nailfuzz {

// The harness's buffers: each reserves its room once and places a buffer in
// it per input.
using Slot = nailtest::GuardedBuffer;
inline Slot::Room room(size_t bytes) { return Slot::Room{bytes}; }

[[noreturn]] inline void mismatch(const char* what, const char* context) {
  std::fprintf(stderr, "ORACLE MISMATCH: %s\n  call: %s\n", what, context);
  std::abort();
}

inline void expect_result(int32_t library, int32_t reference, const char* context) {
  if (library == reference) return;
  std::fprintf(stderr, "ORACLE MISMATCH: result %d, reference %d\n  call: %s\n", library, reference,
               context);
  std::abort();
}

// Every byte of the slot's buffer against the reference bytes, then the canary.
NAILFUZZ_UNTRACED inline void expect_bytes(const char* name, const Slot& slot,
                                           const uint8_t* reference, const char* context) {
  const uint8_t* got = slot.data();
  const bool same = slot.size() == 0 || std::memcmp(got, reference, slot.size()) == 0;
  for (size_t i = 0; !same && i < slot.size(); ++i) {
    if (got[i] == reference[i]) continue;
    std::fprintf(stderr, "ORACLE MISMATCH: %s byte %zu of %zu is %u, reference %u\n  call: %s\n",
                 name, i, slot.size(), got[i], reference[i], context);
    std::abort();
  }
  if (!slot.canary_intact()) {
    std::fprintf(stderr, "ORACLE MISMATCH: %s written below its first byte\n  call: %s\n", name,
                 context);
    std::abort();
  }
}

}  // namespace nailfuzz
