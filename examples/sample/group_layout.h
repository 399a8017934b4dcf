// The sample's 109 groups, placed on the scene so that the result of the
// selection is known from the geometry alone: groups well inside a nail
// are selected, groups that cross a nail's edge or lie outside every nail
// are not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hand_scene.h"

namespace sample {

// How far a point stays from every nail edge, in camera pixels, for its
// verdict to be certain: the largest margin (8), plus the widest blur the
// pipeline adds to an edge (one 8 x 4.5-pixel model output cell where the
// block colours mix, one more where the conservative camera mapping
// shrinks the mask), plus slack for the NV12 chroma pairs.
constexpr double kSafeDistance = 28.0;

enum class Placement { kInsideNail, kAcrossEdge, kOnSkin, kOnTable, kAtBorder };

struct PixelPoint {
  uint32_t x, y;
};

struct SampleGroup {
  Placement placement;
  uint32_t nail;  // the nail it belongs to, for kInsideNail and kAcrossEdge
  std::vector<PixelPoint> points;
};

// Exactly 109 groups, in group-number order. Empty when the scene leaves no
// room for a group of some kind (a scene fault, not a run-time condition).
std::vector<SampleGroup> lay_out_groups(const HandScene& scene);

bool expected_selected(const SampleGroup& group);
const char* placement_text(Placement placement);

}  // namespace sample
