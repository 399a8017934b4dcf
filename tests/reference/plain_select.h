// The 109-group selection transcribed plainly from its rules as written:
// the verdict cache in point_state, a group stopping at its first member that
// does not fit, a square scan stopping at its first failing pixel. The speed
// yardstick of the library's selection (benchmarks and ARM counts); the
// tests' oracle is the naive select_109 of reference_select.h.
#pragma once
#include <cstdint>

namespace nailref {

// Same arguments, result codes and outputs as nail_select_109.
int32_t select_109_as_written(const uint8_t* mask, const uint8_t* confidence, uint32_t width,
                              uint32_t height, const uint32_t* point_pixels, uint32_t point_count,
                              const uint32_t* group_offsets, const uint32_t* group_members,
                              uint32_t member_count, uint32_t margin, uint32_t threshold,
                              uint8_t* point_state, uint8_t* selection);

}  // namespace nailref
