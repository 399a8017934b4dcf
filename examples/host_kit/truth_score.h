// A frame's result judged against its ground truth: how well the camera
// mask matches the truth mask pixel for pixel, and which selected groups
// the truth does not admit. A group is admissible when nail_select_109
// selects it on the truth mask with confidence 255 everywhere, at the run's
// margin and threshold; an unsafe selection is a selected group that is not
// admissible (on a board, a group placed partly off the nail), a missed
// group one that is admissible but not selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "group_table.h"

namespace nailscope {

// Pixel counts of a predicted mask (1 = nail) against a truth mask (0/1).
struct MaskAgreement {
  uint64_t truth = 0;      // truth pixels
  uint64_t predicted = 0;  // predicted pixels
  uint64_t both = 0;       // pixels in both
  void add(const MaskAgreement& other);
  // Each ratio is 1 when its denominator is 0 (nothing to get wrong).
  double iou() const;
  double precision() const;  // both / predicted
  double recall() const;     // both / truth
};

MaskAgreement compare_masks(const uint8_t* predicted, const uint8_t* truth, size_t pixels);

// The selection set against the admissible groups, as bits and counts.
struct SelectionVerdict {
  uint8_t admissible[kSelectionBytes] = {};
  uint8_t unsafe[kSelectionBytes] = {};
  uint8_t missed[kSelectionBytes] = {};
  uint32_t selected_count = 0, admissible_count = 0, unsafe_count = 0, missed_count = 0;
};

SelectionVerdict judge_selection(const uint8_t* selection, const uint8_t* admissible);

// nail_select_109 on the frame grid of one run, with buffers of its own so
// the run's verdicts stay as they are; also holds the all-255 confidence
// map a truth mask is judged with.
class GroupJudge {
 public:
  GroupJudge(const GroupTable& table, uint32_t width, uint32_t height);
  // The selection on mask and confidence; throws a Failure if refused.
  void select(const uint8_t* mask, const uint8_t* confidence, uint32_t margin, uint32_t threshold,
              uint8_t* selection);
  // The groups the truth mask (0/1) admits.
  void admissible(const uint8_t* truth, uint32_t margin, uint32_t threshold, uint8_t* selection) {
    select(truth, full_confidence_.data(), margin, threshold, selection);
  }

 private:
  const GroupTable& table_;
  uint32_t width_, height_;
  std::vector<uint8_t> full_confidence_, point_state_;
};

// One frame's figures, and their totals over a run.
struct TruthScore {
  MaskAgreement pixels;
  SelectionVerdict groups;
};

struct TruthTotals {
  uint32_t frames = 0;
  uint32_t frames_with_unsafe = 0;
  MaskAgreement pixels;
  uint64_t selected = 0, admissible = 0, unsafe = 0, missed = 0;
  void add(const TruthScore& score);
};

// Text for the run's output: the figures of one frame (several lines, for
// a single-frame run, or one line), the totals, and the same as JSON
// objects for --json.
std::string truth_lines(const std::string& path, const TruthScore& score);
// "truth mask X has no nail pixel": said on stderr and in the frame's JSON
// record, as such a mask admits no group and is most often a wrong file.
std::string no_nail_text(const std::string& path);
std::string truth_line(const TruthScore& score);
std::string truth_summary_text(const TruthTotals& totals);
std::string truth_json(const std::string& path, const TruthScore& score);
std::string truth_summary_json(const TruthTotals& totals);

}  // namespace nailscope
