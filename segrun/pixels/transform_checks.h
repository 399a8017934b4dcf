// What the three transforms share: their result codes and the limits of
// the grids they accept.
#ifndef SEGRUN_PIXELS_TRANSFORM_CHECKS_H
#define SEGRUN_PIXELS_TRANSFORM_CHECKS_H

#include <stdint.h>

#include "segrun.h"

namespace nailpixels {

constexpr int32_t kSuccess = 0;
constexpr int32_t kRefused = -1;  // an argument out of range: nothing read, nothing written
constexpr int32_t kFailed = -2;   // arguments accepted, but the work failed: nothing written

constexpr uint32_t kMaxSide = NAIL_GRID_MAX_SIDE;  // a grid's width or height
constexpr uint32_t kMaxCount = NAIL_GRID_MAX_PIXELS;
static_assert(kMaxCount == kMaxSide * kMaxSide, "a grid holds at most its side squared");

inline bool side_valid(uint32_t side) { return side >= 1 && side <= kMaxSide; }

}  // namespace nailpixels

#endif
