// The threshold and margin sweep: each frame's camera mask and confidence
// map, from its one run through the session, judged at every threshold
// 1..255 and every margin 1..8 against the groups its truth mask admits,
// with the totals per setting over the frames. Each frame's grid comes from
// one pass per margin (sweep_grid.h), equal cell for cell to what
// nail_select_109 gives at each setting. A threshold does not change what a
// truth mask admits (its confidence is 255), so admissibility is judged once
// per margin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep_grid.h"

namespace nailscope {

constexpr uint32_t kSweepMargins = kGridMargins;
constexpr uint32_t kSweepThresholds = kGridThresholds;
constexpr uint32_t kSweepSettings = kSweepMargins * kSweepThresholds;

using SweepCell = GridCell;

class Sweep {
 public:
  Sweep(uint32_t current_margin, uint32_t current_threshold)
      : margin_(current_margin), threshold_(current_threshold), cells_(kSweepSettings) {}

  // Adds one frame's grid and the time it took to judge it.
  void add(const FrameGrid& grid, double milliseconds);

  const SweepCell& cell(uint32_t margin, uint32_t threshold) const {
    return cells_[(margin - 1) * kSweepThresholds + (threshold - 1)];
  }
  uint32_t frames() const { return frames_; }
  double milliseconds() const { return milliseconds_; }
  uint32_t margin() const { return margin_; }
  uint32_t threshold() const { return threshold_; }

  // The table: a header line, then one row per setting, margin by margin,
  // thresholds rising; the run's own setting has current 1.
  std::string csv() const;
  // The same rows as JSON objects, one a line.
  std::string json_lines() const;

 private:
  uint32_t margin_, threshold_;
  std::vector<SweepCell> cells_;
  uint32_t frames_ = 0;
  double milliseconds_ = 0;
};

}  // namespace nailscope
