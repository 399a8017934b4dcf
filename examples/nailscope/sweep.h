// The threshold and margin sweep: each frame's camera mask and confidence
// map, from its one run through the session, judged by nail_select_109 at
// every threshold 1..255 and every margin 1..8 against the groups its truth
// mask admits, with the totals per setting over the frames. A threshold
// does not change what a truth mask admits (its confidence is 255), so the
// admissible groups are judged once per margin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "truth_score.h"

namespace nailscope {

constexpr uint32_t kSweepMargins = 8;       // margins 1..8
constexpr uint32_t kSweepThresholds = 255;  // thresholds 1..255
constexpr uint32_t kSweepSettings = kSweepMargins * kSweepThresholds;

struct SweepCell {
  uint64_t selected = 0, admissible = 0, unsafe = 0, missed = 0;
};

class Sweep {
 public:
  Sweep(GroupJudge* judge, uint32_t current_margin, uint32_t current_threshold)
      : judge_(judge), margin_(current_margin), threshold_(current_threshold),
        cells_(kSweepSettings) {}

  // Adds one frame: its camera mask and confidence, and its truth mask (0/1).
  void add_frame(const uint8_t* mask, const uint8_t* confidence, const uint8_t* truth);

  const SweepCell& cell(uint32_t margin, uint32_t threshold) const {
    return cells_[(margin - 1) * kSweepThresholds + (threshold - 1)];
  }
  uint32_t frames() const { return frames_; }
  double milliseconds() const { return milliseconds_; }

  // The table: a header line, then one row per setting, margin by margin,
  // thresholds rising; the run's own setting has current 1.
  std::string csv() const;
  // The same rows as JSON objects, one a line.
  std::string json_lines() const;

 private:
  GroupJudge* judge_;
  uint32_t margin_, threshold_;
  std::vector<SweepCell> cells_;
  uint32_t frames_ = 0;
  double milliseconds_ = 0;
};

}  // namespace nailscope
