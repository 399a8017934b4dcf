// Counts and fails the allocations that libsegrun makes. The test executable
// replaces malloc, calloc and free (forwarding to glibc's own), and judges by
// the return address whether libsegrun made the call, so allocations of the
// stand-in runtime, the test framework and the test itself pass untouched.
// glibc only; not with a sanitizer, whose allocator would be bypassed.
#pragma once

#include <cstdint>

namespace allochook {

// Locates libsegrun in the process; false when it is not loaded.
bool watch_segrun();

// Starts counting afresh; the `fail_at`-th allocation from now returns null
// (0: none fails). Later ones succeed again.
void reset(uint32_t fail_at = 0);

uint32_t attempts();  // allocations libsegrun asked for since reset
uint32_t live();      // libsegrun's allocations not freed yet, since process start

}  // namespace allochook
