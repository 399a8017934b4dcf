// A deliberately naive transcription of the 109-group selection, written for
// clarity alone: every member of every group is judged afresh over its whole
// square, with no verdict cache and no early exit. Tests, fuzzers and
// benchmarks hold the library against it. Its limits and counts are written
// out, not taken from fitpick.h, so that a wrong one there shows.
#pragma once
#include <cstdint>

namespace nailref {

// Same arguments, result codes and outputs as nail_select_109, point_state
// included: a point gets its verdict (1 fits, 2 does not) when some group
// reaches it, that is lists it after members that all fit, and 0 otherwise.
int32_t select_109(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
                   const uint32_t* point_pixels, uint32_t point_count,
                   const uint32_t* group_offsets, const uint32_t* group_members,
                   uint32_t member_count, uint32_t margin, uint32_t threshold, uint8_t* point_state,
                   uint8_t* selection);

// Whether the square of half side margin around pixel lies inside the image
// and holds only mask value 1 at confidence >= threshold.
bool point_fits(const uint8_t* mask, const uint8_t* confidence, uint32_t width, uint32_t height,
                uint32_t pixel, uint32_t margin, uint32_t threshold);

}  // namespace nailref
