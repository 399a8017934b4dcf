// The threshold and margin grid of one frame in one pass per margin. A point
// fits at margin m and threshold t exactly when its square lies inside the
// image, every pixel of it is a nail pixel (mask value 1) and its lowest
// confidence is at least t; so one number per point, its "limit" (the
// lowest confidence of a fitting square, 0 when the square cannot fit at
// any threshold), decides all 255 thresholds at once. A group is selected
// at t when t <= the lowest limit of its members. This is nail_select_109's
// rule restated, not a second opinion: the tests hold every cell against
// single nail_select_109 calls, and a run checks its own setting against
// the library's selection on every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "fitpick.h"

namespace nailscope {

// Margins and thresholds are counted from 1: index 0 is margin (threshold) 1.
static_assert(NAIL_MARGIN_MIN == 1 && NAIL_THRESHOLD_MIN == 1, "the grid starts at 1");
constexpr uint32_t kGridMargins = NAIL_MARGIN_MAX;
constexpr uint32_t kGridThresholds = NAIL_THRESHOLD_MAX;
constexpr uint32_t kGridGroups = NAIL_GROUP_COUNT;

// One frame's figures for the whole grid: per margin, each group's limit
// (selected at thresholds 1..limit; 0: at none) and whether the truth
// admits it (selected on the truth mask at confidence 255).
struct FrameGrid {
  uint8_t group_limit[kGridMargins][kGridGroups] = {};
  bool admissible[kGridMargins][kGridGroups] = {};
};

// Totals per setting over frames.
struct GridCell {
  uint64_t selected = 0, admissible = 0, unsafe = 0, missed = 0;
};

// Judges frames against a group table already checked as nail_select_109
// checks it (offsets rising from 0 to member_count, points inside the
// image, members below point_count). Holds scratch for one thread.
class GridJudge {
 public:
  GridJudge(const uint32_t* point_pixels, uint32_t point_count, const uint32_t* group_offsets,
            const uint32_t* group_members, uint32_t width, uint32_t height);

  // mask and confidence as nail_select_109 takes them; truth a mask of 0/1
  // (only 1 is a nail pixel), or null for no truth (nothing admissible).
  void judge(const uint8_t* mask, const uint8_t* confidence, const uint8_t* truth, FrameGrid* grid);

 private:
  void point_limits(const uint8_t* mask, const uint8_t* confidence, uint8_t* limits) const;

  const uint32_t* point_pixels_;
  const uint32_t* group_offsets_;
  const uint32_t* group_members_;
  uint32_t width_, height_;
  std::vector<uint32_t> used_;  // ids of the points some group holds
  // Per point, the limit at each margin: prediction and truth.
  std::vector<uint8_t> limits_, truth_limits_;
};

// The 14-byte selection of a frame at one setting, from its grid.
void grid_selection(const FrameGrid& grid, uint32_t margin, uint32_t threshold,
                    uint8_t selection[14]);

// Adds a frame's grid to 8 x 255 cells, margin by margin, thresholds rising.
void add_grid(const FrameGrid& grid, GridCell* cells);

}  // namespace nailscope
